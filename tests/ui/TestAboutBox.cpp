// The About box: its layout, the logo, the link and the button that closes it.
#include "About.h"
#include "Application.h"
#include "ModalCatcher.h"
#include "PictureBox.h"
#include "TcyLabel.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QtTest>

// Stands in for the desktop's handler of web addresses.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name, so it has to stay a slot named open that takes
    // a QUrl.
    void open(const QUrl& url) { opened << url; }
};

class TestAboutBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void box();
    void controls_data();
    void controls();
    void showsTheLogo();
    void linkOpensTheMakersPage();
    void linkShowsAHandOverIt();
    void okClosesWithResultOk();
};

void TestAboutBox::initTestCase()
{
    // QTEST_MAIN has made the application by now, and Qt Test runs this once before the tests, so
    // the boxes they build meet it already configured.
    configureApplication(*qApp);
}

void TestAboutBox::box()
{
    TForm2 about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Vistrel 1.0"));
    QCOMPARE(about.size(), QSize(186, 211));
    QVERIFY(about.windowFlags().testFlag(Qt::Tool));
    // Fixed: made smaller, its lines would lie over the logo and each other.
    QCOMPARE(about.minimumSize(), about.size());
    QCOMPARE(about.maximumSize(), about.size());
    QVERIFY(!about.isVisible());
}

void TestAboutBox::controls_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("placement");
    QTest::addColumn<QString>("text");
    // The text lines are docked to the bottom with margins, each 13 pixels high, inside the
    // panel's one-pixel bevel: their tops 118, 137 and 156 come out as designed.
    QTest::newRow("img") << "cypnl1" << QRect(41, 9, 105, 105) << "";
    // The width is the box's 186 pixels less 4 at either side: 4 + 178 + 4 = 186. The tops lie 19
    // apart, a line of 13 and a gap of 6.
    QTest::newRow("lbl2") << "cypnl1" << QRect(4, 118, 178, 13) << "A Free Vistrel";
    QTest::newRow("lbl3") << "cypnl1" << QRect(4, 137, 178, 13) << "Made by the Vistrel developers";
    QTest::newRow("lbl1") << "cypnl1" << QRect(4, 156, 178, 13) << MakerAddress;
    // 1 + 184 + 1 = 186 and 172 + 38 + 1 = 211: the button's panel reaches to the bevel at both
    // sides and at the bottom.
    QTest::newRow("cypnl2") << "cypnl1" << QRect(1, 172, 184, 38) << "";
    QTest::newRow("btn1") << "cypnl2" << QRect(55, 8, 75, 25) << "Ok";
}

void TestAboutBox::controls()
{
    QFETCH(QString, parent);
    QFETCH(QRect, placement);
    QFETCH(QString, text);
    TForm2 about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // The row's tag doubles as the control's object name, so a renamed row looks up another
    // control.
    auto* control = about.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), placement);
    // A control without a text property yields an invalid variant, which converts to an empty
    // string and matches the rows that expect "".
    QCOMPARE(control->property("text").toString(), text);
    if (auto* label = qobject_cast<TcyLabel*>(control)) {
        QVERIFY(!label->isTransparent());
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
}

void TestAboutBox::showsTheLogo()
{
    TForm2 about;
    auto* logo = about.findChild<PictureBox*>(QStringLiteral("img"));
    QVERIFY(!logo->picture().isNull());
    QVERIFY(logo->stretch());
    QVERIFY(logo->proportional());
    // A square logo fills the square box.
    QCOMPARE(PictureBox::pictureRect(logo->picture().size(), logo->size(), true, true),
             QRect(0, 0, 105, 105));
}

void TestAboutBox::linkOpensTheMakersPage()
{
    UrlCatcher handler;
    // For https the slot now takes the place of the desktop's handler, so the click below starts
    // no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &handler, "open");
    TForm2 about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* link = about.findChild<TcyLabel*>(QStringLiteral("lbl1"));
    QCOMPARE(link->toolTip(), MakerAddress);
    QTest::mouseClick(link, Qt::LeftButton);
    // Given back before the comparison, because a failing QCOMPARE returns at once and handler is
    // a local object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(handler.opened, QList<QUrl>{QUrl(MakerAddress)});
}

void TestAboutBox::linkShowsAHandOverIt()
{
    TForm2 about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* link = about.findChild<TcyLabel*>(QStringLiteral("lbl1"));
    // Sent straight to the label, so the result does not hang on where the real pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(link, &enter);
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);
}

void TestAboutBox::okClosesWithResultOk()
{
    TForm2 about;
    // Has to exist before exec(), which blocks in its own event loop until the box closes; the
    // click on btn1 from inside that loop is what lets it return.
    ModalCatcher catcher([](QWidget* modal) {
        QTest::mouseClick(modal->findChild<QWidget*>(QStringLiteral("btn1")), Qt::LeftButton);
    });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
    QVERIFY(!about.isVisible());
    // It can be shown again: the box lives for the whole run.
    QCOMPARE(about.exec(), int(QDialog::Accepted));
    QCOMPARE(catcher.modalCount, 2);
}

QTEST_MAIN(TestAboutBox)
#include "TestAboutBox.moc"
