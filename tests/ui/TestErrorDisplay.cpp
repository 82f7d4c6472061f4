// The one place failed commands are shown: the message text, the box, and silence for a
// cancelled command.
#include "AppError.h"
#include "Application.h"
#include "ErrorDisplay.h"
#include "ModalCatcher.h"

#include <QLineEdit>
#include <QtTest>
#include <stdexcept>

// Checks how a command's failure reaches the user. Most tests hand runCommand a lambda that
// throws, then read what a ModalCatcher recorded. The text rule is tested on its own through
// formatErrorMessage, and again in the boxes, where the thrown text must arrive already formatted.
// EAbort is the one exception here that must produce no box. Each catcher is a local, so counts
// start afresh in every test and data row.
class TestErrorDisplay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void appendsFullStopAfterLettersAndDigits_data();
    void appendsFullStopAfterLettersAndDigits();
    void showsEscapingErrorsInOneBox_data();
    void showsEscapingErrorsInOneBox();
    void cancellationShowsNothing();
    void windowStaysUsableAfterAnError();
};

void TestErrorDisplay::initTestCase()
{
    // Qt Test runs this once, before the other slots, on the application object that QTEST_MAIN
    // creates.
    configureApplication(*qApp);
}

void TestErrorDisplay::appendsFullStopAfterLettersAndDigits_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Stream read error"
                            << "Stream read error.";
    QTest::newRow("digit") << "JPEG error #53"
                           << "JPEG error #53.";
    // The expected texts follow character order, not just letters and digits: '/' (0x2F) comes
    // right after '.' (0x2E) and gains a stop, while '-' (0x2D) comes right before it and gains
    // none.
    QTest::newRow("slash sorts after the stop") << "cannot open /tmp/"
                                                << "cannot open /tmp/.";
    QTest::newRow("non-ASCII letter") << QStringLiteral("Fehler: Größe") << QStringLiteral("Fehler: Größe.");
    QTest::newRow("already a stop") << "The file is damaged."
                                    << "The file is damaged.";
    QTest::newRow("exclamation mark") << "Failed!"
                                      << "Failed!";
    QTest::newRow("closing parenthesis") << "OLE error (80030002)"
                                         << "OLE error (80030002)";
    QTest::newRow("hyphen sorts before the stop") << "error -"
                                                  << "error -";
    QTest::newRow("empty") << ""
                           << "";
}

void TestErrorDisplay::appendsFullStopAfterLettersAndDigits()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(formatErrorMessage(message), shown);
}

void TestErrorDisplay::showsEscapingErrorsInOneBox_data()
{
    // Selects the throw in the test's lambda: 0 and 1 are tested for, and any other value falls
    // through to std::out_of_range.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("AppError") << 0 << "OLE error 80030002.";
    // The closing quote (0x22) sorts below the stop, so this text is shown unchanged.
    QTest::newRow("derived, ends in a quote") << 1 << "Cannot create file \"/tmp/x\"";
    QTest::newRow("std::exception") << 2 << "out of range.";
}

void TestErrorDisplay::showsEscapingErrorsInOneBox()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    // Has to exist before the command runs, because it answers the modal box that would otherwise
    // wait for a click.
    ModalCatcher catcher;
    runCommand(nullptr, [&] {
        if (kind == 0)
            throw AppError(QStringLiteral("OLE error 80030002"));
        if (kind == 1)
            throw EFCreateError(QStringLiteral("Cannot create file \"/tmp/x\""));
        throw std::out_of_range("out of range");
    });
    // A failed QCOMPARE leaves the function, so first() below is never called on an empty list.
    QCOMPARE(catcher.boxes.size(), 1);
    const SeenBox& box = catcher.boxes.first();
    QCOMPARE(box.title, QStringLiteral("A Free Vistrel"));
    QCOMPARE(box.text, shown);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
}

void TestErrorDisplay::cancellationShowsNothing()
{
    ModalCatcher catcher;
    runCommand(nullptr, [] { throw EAbort(); });
    // Gives a box that was queued rather than opened at once the chance to appear before the count
    // is read.
    QCoreApplication::processEvents();
    QCOMPARE(catcher.modalCount, 0);
}

void TestErrorDisplay::windowStaysUsableAfterAnError()
{
    // A line edit serves as the window because typed text shows whether it still takes input.
    QLineEdit window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ModalCatcher catcher;
    runCommand(&window, [] { throw AppError(QStringLiteral("first failure")); });
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY(window.isVisible());
    QVERIFY(window.isEnabled());
    // A modal widget left open would keep blocking input to the window.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The next event is handled as usual, and so is the next command.
    QTest::keyClicks(&window, QStringLiteral("ok"));
    QCOMPARE(window.text(), QStringLiteral("ok"));
    runCommand(&window, [] { throw AppError(QStringLiteral("second failure")); });
    // The same catcher saw both commands, so 2 means exactly one more box.
    QCOMPARE(catcher.boxes.size(), 2);
    QCOMPARE(catcher.boxes.last().text, QStringLiteral("second failure."));
}

QTEST_MAIN(TestErrorDisplay)
#include "TestErrorDisplay.moc"
