// Program-wide title, icon and font; see Application.h.
#include "Application.h"

#include "ErrorDisplay.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace {
// Where Debian's fonts-wine puts its Tahoma. The font is optional: nothing depends on it
// being there beyond the look.
const char* const TahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};
// The windows are laid out in pixels, so the font is too: 8 points at 96 dots per inch.
constexpr int FontPixelSize = 11;

QString tahomaFamily()
{
    static const QString family = [] {
        QString found;
        for (const char* file : TahomaFiles) {
            const QString path = QString::fromLatin1(file);
            if (!QFile::exists(path))
                continue;
            const QStringList families =
                QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path));
            if (found.isEmpty() && !families.isEmpty())
                found = families.first();
        }
        return found;
    }();
    return family;
}
} // namespace

QFont applicationFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString tahoma = tahomaFamily();
    if (!tahoma.isEmpty())
        font.setFamily(tahoma);
    else
        font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixelSize);
    return font;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32})
        icon.addFile(QStringLiteral(":/icons/vistrel-%1.png").arg(size), QSize(size, size));
    return icon;
}

void configureApplication(QApplication& application)
{
    setApplicationTitle(QApplication::translate("Application", "A Free Vistrel"));
    application.setWindowIcon(applicationIcon());
    application.setFont(applicationFont());
    // Lets the desktop match our windows with the installed vistrel.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("vistrel"));
}
