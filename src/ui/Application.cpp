// Program-wide title, icon and font; see Application.h.
#include "Application.h"

#include "ErrorDisplay.h"
#include "LockedFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <optional>

namespace {
const QString Tahoma = QStringLiteral("Tahoma");
// Where Debian's fonts-wine puts its Tahoma, the regular face and the bold one: without the
// bold file a bold caption would be the regular face smeared wider.
const char* const TahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};
// The windows are laid out in pixels, so the font is too: 8 points at 96 dots per inch.
constexpr int FontPixelSize = 11;
// A gradient button draws its caption this far inside each of its edges.
constexpr int ButtonTextInset = 3;
// ... and this far to the right of its picture, when it has both.
constexpr int ButtonPictureGap = 4;

std::optional<QStringList>& rememberedNames()
{
    static std::optional<QStringList> names;
    return names;
}

std::optional<QFont>& replacedFont()
{
    static std::optional<QFont> font;
    return font;
}

// The family name Tahoma goes by here, or nothing if neither the system nor fonts-wine has it.
QString tahomaFamily()
{
    static const QString family = [] {
        if (QFontDatabase::families().contains(Tahoma, Qt::CaseInsensitive))
            return Tahoma;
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

QSize buttonTextSize(const QAbstractButton& button)
{
    const QFontMetrics metrics = button.fontMetrics();
    QSize size(metrics.horizontalAdvance(button.text()), metrics.height());
    if (!button.icon().isNull())
        size.rwidth() += button.iconSize().width() + ButtonPictureGap;
    return size.grownBy(QMargins(ButtonTextInset, ButtonTextInset, ButtonTextInset, ButtonTextInset));
}
} // namespace

QFont designFont()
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

QFont applicationFont()
{
    return replacedFont().value_or(designFont());
}

void setApplicationFont(const QFont& font)
{
    replacedFont() = font;
}

QSize captionFit(const QWidget* control, QSize designSize)
{
    QSize needed;
    // Check boxes and labels ask their style, which knows the box and the spacing beside it.
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QLabel*>(control))
        needed = control->sizeHint();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        needed = buttonTextSize(*button);
    return designSize.expandedTo(needed);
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

void rememberCommandLine(int argc, const char* const* argv)
{
    rememberedNames() = decodeArguments(argc, argv);
}

QStringList commandLineNames()
{
    if (rememberedNames())
        return *rememberedNames();
    return QCoreApplication::arguments().mid(1);
}
