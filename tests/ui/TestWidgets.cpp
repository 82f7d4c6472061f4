// Our own widgets where they compute something: where the picture box puts its picture and
// how the report list shares its width among the columns.
#include "PictureBox.h"
#include "ReportView.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QtTest>

class TestWidgets : public QObject
{
    Q_OBJECT
private slots:
    void pictureRect_data();
    void pictureRect();
    void paintsWherePictureRectSays_data();
    void paintsWherePictureRectSays();
    void columnsShareTheWidth_data();
    void columnsShareTheWidth();
};

void TestWidgets::pictureRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QRect>("expected"); // in a box of 100 x 50
    // Centred by half of the free space: (100 - 40) / 2 = 30 and (50 - 20) / 2 = 15.
    QTest::newRow("plain, smaller: own size, centred")
        << QSize(40, 20) << false << false << QRect(30, 15, 40, 20);
    // The same formula goes negative for a larger picture: (100 - 200) / 2 = -50 and (50 - 100) /
    // 2 = -25.
    QTest::newRow("plain, larger: clipped evenly")
        << QSize(200, 100) << false << false << QRect(-50, -25, 200, 100);
    QTest::newRow("proportional, smaller: kept") << QSize(40, 20) << false << true << QRect(30, 15, 40, 20);
    // The width decides: 100 / 200 halves the picture to 100 x 20, leaving 15 pixels above it.
    QTest::newRow("proportional, too wide: shrunk")
        << QSize(200, 40) << false << true << QRect(0, 15, 100, 20);
    // The height decides: 60 * 50 / 120 = 25 wide, and the left edge of 37.5 is cut to 37.
    QTest::newRow("proportional, too tall: shrunk")
        << QSize(60, 120) << false << true << QRect(37, 0, 25, 50);
    // One side over the limit is enough to shrink both: 90 * 50 / 60 = 75.
    QTest::newRow("proportional, one side too big") << QSize(90, 60) << false << true << QRect(12, 0, 75, 50);
    QTest::newRow("stretch: fills the box") << QSize(40, 20) << true << false << QRect(0, 0, 100, 50);
    QTest::newRow("both, same shape as the box") << QSize(40, 20) << true << true << QRect(0, 0, 100, 50);
    // Only with stretch may a picture grow: 20 to 50 is a factor of 2.5, so 30 becomes 75.
    QTest::newRow("both, smaller: grown to fit") << QSize(30, 20) << true << true << QRect(12, 0, 75, 50);
    // 3 * 50 / 7 = 21.4 becomes 21, and (100 - 21) / 2 = 39.5 becomes 39.
    QTest::newRow("both, truncated to whole pixels") << QSize(3, 7) << true << true << QRect(39, 0, 21, 50);
}

void TestWidgets::pictureRect()
{
    QFETCH(QSize, picture);
    QFETCH(bool, stretch);
    QFETCH(bool, proportional);
    QFETCH(QRect, expected);
    QCOMPARE(PictureBox::pictureRect(picture, QSize(100, 50), stretch, proportional), expected);
}

void TestWidgets::paintsWherePictureRectSays_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("proportional");
    // One picture fits the box and the other exceeds it both ways, each in all four mode
    // combinations.
    for (const QSize picture : {QSize(30, 20), QSize(300, 120)}) {
        const char* size = picture.width() < 100 ? "smaller" : "larger";
        QTest::addRow("plain, %s", size) << picture << false << false;
        QTest::addRow("proportional, %s", size) << picture << false << true;
        QTest::addRow("stretch, %s", size) << picture << true << false;
        QTest::addRow("both, %s", size) << picture << true << true;
    }
}

// The box really draws in the rectangle the geometry gives: a red picture on a white
// background, found again in a grab of the box.
void TestWidgets::paintsWherePictureRectSays()
{
    QFETCH(QSize, picture);
    QFETCH(bool, stretch);
    QFETCH(bool, proportional);
    QWidget background;
    // Makes the parent fill itself with white, so that pixels the box leaves alone can't be taken
    // for the picture.
    background.setAutoFillBackground(true);
    QPalette white = background.palette();
    white.setColor(QPalette::Window, Qt::white);
    background.setPalette(white);
    background.resize(100, 50);
    auto* box = new PictureBox(&background);
    box->resize(100, 50);
    QImage red(picture, QImage::Format_RGB32);
    red.fill(Qt::red);
    box->setPicture(red);
    box->setStretch(stretch);
    box->setProportional(proportional);

    const QImage shot = background.grab().toImage();
    // Grows to the bounding rectangle of all pure red pixels; it stays empty if none is found.
    QRect painted;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == qRgb(255, 0, 0))
                painted |= QRect(x, y, 1, 1);
    const QRect expected = PictureBox::pictureRect(picture, QSize(100, 50), stretch, proportional);
    // A grab can't show what lies outside the box. The plain 300 x 120 picture is placed at (-100,
    // -35) and covers the whole box, so 100 x 50 is expected.
    QCOMPARE(painted, expected.intersected(QRect(0, 0, 100, 50)));
}

void TestWidgets::columnsShareTheWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("columns");
    QTest::newRow("equal thirds") << 600 << QList<int>{200, 200, 200};
    // 602 / 3 is 200 with 2 left over, which go to the first column.
    QTest::newRow("first takes the remainder") << 602 << QList<int>{202, 200, 200};
    QTest::newRow("at the minimums") << 300 << QList<int>{100, 100, 100};
    // A third is 80, enough for the first column's minimum of 50 but not for the others' 100. The
    // columns then add up to 280, more than the view has.
    QTest::newRow("below: minimums hold") << 240 << QList<int>{80, 100, 100};
    // A third is 40, below each minimum.
    QTest::newRow("narrow: every minimum") << 120 << QList<int>{50, 100, 100};
}

void TestWidgets::columnsShareTheWidth()
{
    QFETCH(int, width);
    QFETCH(QList<int>, columns);
    QStandardItemModel model(0, 3);
    ReportView view;
    // A frame would take pixels from the viewport, and the columns share the viewport's width.
    view.setFrameShape(QFrame::NoFrame);
    view.setModel(&model);
    view.setColumnMinimums({50, 100, 100});
    view.resize(width, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.viewport()->width(), width);
    QList<int> shared;
    for (int column = 0; column < 3; ++column)
        shared << view.header()->sectionSize(column);
    QCOMPARE(shared, columns);
}

QTEST_MAIN(TestWidgets)
#include "TestWidgets.moc"
