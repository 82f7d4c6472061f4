// Ends the program when another X client destroys its main window (`xdotool windowclose`,
// `xkill -id`): Qt keeps running without it, with nothing left on screen to close.
#pragma once

class QWidget;

// Watches `window`'s native window for the rest of the run; elsewhere than on X11, does nothing.
void quitWhenDestroyedByOthers(QWidget& window);
