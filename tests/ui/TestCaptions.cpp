// Every caption of the main window and the About box is shown whole, in the font the windows
// are designed for and in wider ones: no control cuts its text off, and none that grew for
// its text runs over its panel's edge or another control.
#include "About.h"
#include "Application.h"
#include "TCyPanel.h"
#include "frmMain.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QtTest>

namespace {
QFont pixelFont(const char* family, int pixelSize)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    return font;
}

QString describe(const QRect& rect)
{
    return QStringLiteral("(%1, %2; %3 x %4)")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// The room a caption takes, measured the way each kind of control draws it.
QSize neededSize(const QWidget* control)
{
    if (const auto* box = qobject_cast<const QCheckBox*>(control))
        return box->sizeHint(); // the style's: the box, the gap beside it and the text
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        const QFontMetrics metrics = label->fontMetrics();
        const QMargins margins = label->contentsMargins();
        const int around = 2 * label->margin();
        return QSize(metrics.horizontalAdvance(label->text()) + margins.left() + margins.right() + around +
                         std::max(label->indent(), 0),
                     metrics.height() + margins.top() + margins.bottom() + around);
    }
    // Our buttons paint their own caption, three pixels inside their edges.
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    const QFontMetrics metrics = button->fontMetrics();
    return QSize(metrics.horizontalAdvance(button->text()) + 6, metrics.height() + 6);
}

// Where a child may lie without covering its panel's sunken border or raised bevel.
QRect innerArea(const QWidget* parent)
{
    QRect area = parent->rect();
    if (const auto* panel = qobject_cast<const TCyPanel*>(parent)) {
        const int edge = panel->clientOrigin().x() + 1; // the border, then the one-pixel bevel
        area = area.marginsRemoved(QMargins(edge, edge, edge, edge));
    }
    return area;
}

QStringList captionProblems(const QWidget* window)
{
    QStringList problems;
    for (const QWidget* control : window->findChildren<QWidget*>()) {
        const bool captioned =
            qobject_cast<const QLabel*>(control) || qobject_cast<const QAbstractButton*>(control);
        const QString text = control->property("text").toString();
        // The About box is the main window's child, but a window of its own.
        if (!captioned || text.isEmpty() || !control->isVisible() || control->window() != window)
            continue;
        const QString name = control->objectName();
        const QSize needed = neededSize(control);
        if (needed.width() > control->width() || needed.height() > control->height())
            problems << QStringLiteral("%1 \"%2\" needs %3 x %4 but has %5 x %6")
                            .arg(name, text)
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(control->width())
                            .arg(control->height());
        const QWidget* parent = control->parentWidget();
        if (!innerArea(parent).contains(control->geometry()))
            problems << QStringLiteral("%1 at %2 runs out of %3, whose inside is %4")
                            .arg(name, describe(control->geometry()), parent->objectName(),
                                 describe(innerArea(parent)));
        for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling != control && sibling->isVisible() &&
                sibling->geometry().intersects(control->geometry()))
                problems << QStringLiteral("%1 at %2 overlaps %3 at %4")
                                .arg(name, describe(control->geometry()), sibling->objectName(),
                                     describe(sibling->geometry()));
        }
    }
    return problems;
}
} // namespace

class TestCaptions : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void designFontIsTahomaWithItsBoldFace();
    void everyCaptionShowsWhole_data();
    void everyCaptionShowsWhole();
};

void TestCaptions::cleanup()
{
    setApplicationFont(designFont());
}

// fonts-wine is one of the program's dependencies, so its Tahoma is always there.
void TestCaptions::designFontIsTahomaWithItsBoldFace()
{
    const QFont font = designFont();
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Tahoma"));
    QCOMPARE(font.pixelSize(), 11);
    TForm1 form;
    auto* browse = form.findChild<QAbstractButton*>(QStringLiteral("btn1"));
    const QFontInfo shown(browse->font());
    QCOMPARE(shown.family(), QStringLiteral("Tahoma"));
    QVERIFY(shown.bold());
    // A face made bold by smearing the regular one calls itself "Regular".
    QCOMPARE(shown.styleName(), QStringLiteral("Bold"));
}

void TestCaptions::everyCaptionShowsWhole_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("family"); // what the font must come out as, or the row proves nothing
    QTest::newRow("Tahoma, 11 px (the design)") << designFont() << "Tahoma";
    // Debian's default sans serif, which stood in wherever fonts-wine was missing, and is far
    // wider than Tahoma.
    QTest::newRow("DejaVu Sans, 11 px") << pixelFont("DejaVu Sans", 11) << "DejaVu Sans";
    QTest::newRow("DejaVu Sans, 13 px") << pixelFont("DejaVu Sans", 13) << "DejaVu Sans";
}

void TestCaptions::everyCaptionShowsWhole()
{
    QFETCH(QFont, font);
    QFETCH(QString, family);
    QCOMPARE(QFontInfo(font).family(), family);
    setApplicationFont(font);

    TForm1 form;
    QVERIFY(!form.isRejected());
    TForm2 about(&form);
    form.show();
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(QFontInfo(form.findChild<QLabel*>(QStringLiteral("lbl3"))->font()).family(), family);
    QCOMPARE(QFontInfo(about.findChild<QLabel*>(QStringLiteral("lbl3"))->font()).family(), family);

    const QStringList problems = captionProblems(&form) + captionProblems(&about);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestCaptions)
#include "TestCaptions.moc"
