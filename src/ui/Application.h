// Settings that the whole window program shares: its title, icon and font, and how the
// controls make room for their captions in that font.
#pragma once

#include <QFont>
#include <QIcon>
#include <QSize>
#include <QStringList>

class QApplication;
class QWidget;

// Sets the application title (the error box caption), the window icon and the font that
// every window uses.
void configureApplication(QApplication& application);

// "Tahoma" at 8 points (11 pixels at 96 dots per inch), the font the windows are designed
// for: the system's own Tahoma if it has one, else the one Debian's fonts-wine ships; without
// either the desktop's sans serif stands in.
QFont designFont();

// The font the windows are built with: designFont(), unless setApplicationFont() gave
// another. Windows take it when they are built, so a change affects only later ones.
QFont applicationFont();
void setApplicationFont(const QFont& font);

// The size a control needs so that none of its caption is cut off: its design size, grown
// wherever its text in its own font needs more. Labels and check boxes measure the way Qt
// draws them; a gradient button draws its text inside a three-pixel inset.
QSize captionFit(const QWidget* control, QSize designSize);

// The program's arguments after its own name, as file names (decodeArguments()), from what
// rememberCommandLine() was given after QApplication took its own options out; without it,
// from QCoreApplication::arguments().
void rememberCommandLine(int argc, const char* const* argv);
QStringList commandLineNames();

// The program's icon, at 16, 24 and 32 pixels.
QIcon applicationIcon();
