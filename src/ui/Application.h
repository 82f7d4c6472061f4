// Settings that the whole window program shares: its title, icon and font.
#pragma once

#include <QFont>
#include <QIcon>

class QApplication;

// Sets the application title (the error box caption), the window icon and the font that
// every window uses.
void configureApplication(QApplication& application);

// "Tahoma" at 8 points (11 pixels at 96 dots per inch). Debian's fonts-wine ships a Tahoma;
// without it the desktop's sans serif stands in.
QFont applicationFont();

// The program's icon, at 16, 24 and 32 pixels.
QIcon applicationIcon();
