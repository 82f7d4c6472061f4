// The single-instance guard with real copies of the program on a real X server (run under
// Xvfb, see run-on-xvfb.sh): a second copy warns and hands over, copies from another folder run beside, a
// killed copy blocks nothing, and of two copies started together exactly one goes on.
// Each test runs copies of the built program from folders of its own, so nothing else that
// runs `vistrel` meanwhile counts as the same program.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
const QString MainTitle = QStringLiteral("^Vistrel 1\\.0$");
const QString WarningTitle = QStringLiteral("^Warning$");
constexpr int WaitMilliseconds = 15000;

QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(WaitMilliseconds))
        qWarning("%s did not finish", qPrintable(program));
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// Mapped windows with the given title, optionally of one process only.
QStringList windows(const QString& title, qint64 pid = 0)
{
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("--onlyvisible")};
    if (pid)
        arguments << QStringLiteral("--pid") << QString::number(pid);
    arguments << QStringLiteral("--name") << title;
    return runTool(QStringLiteral("xdotool"), arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool waitForWindowCount(const QString& title, int count)
{
    if (QTest::qWaitFor([&] { return windows(title).size() == count; }, WaitMilliseconds))
        return true;
    qWarning("expected %d windows titled %s; the display has:\n%s", count, qPrintable(title),
             qPrintable(runTool(QStringLiteral("xwininfo"),
                                {QStringLiteral("-root"), QStringLiteral("-children")})));
    return false;
}

// The top-level windows from the bottom of the stack to the top, as X keeps them.
QList<quint64> stackingOrder()
{
    QList<quint64> order;
    const QStringList lines =
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
            .split(QLatin1Char('\n'));
    static const QRegularExpression windowLine(QStringLiteral("^\\s+(0x[0-9a-f]+) "));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = windowLine.match(line);
        if (match.hasMatch())
            order << match.captured(1).toULongLong(nullptr, 16);
    }
    // xwininfo lists the top of the stack first.
    std::reverse(order.begin(), order.end());
    return order;
}

// Answers the warning box the way a user does: focus it and press Enter.
void pressEnterOnWarning()
{
    const QStringList found = windows(WarningTitle);
    QCOMPARE(found.size(), 1);
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("windowfocus"), QStringLiteral("--sync"), found.first()});
    runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
}
} // namespace

class TestInstanceProcesses : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void copyFromAnotherFolderRunsBeside();
    void secondCopyWarnsHandsOverAndEnds();
    void killedCopyDoesNotBlock();
    void copiesStartedTogetherLeaveOne();

private:
    QString placeCopy(const QString& folder);
    QProcess* start(const QString& program, const QStringList& arguments = {});

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void TestInstanceProcesses::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run under run-on-xvfb.sh");
    QVERIFY(m_dir.isValid());
    QVERIFY2(windows(MainTitle).isEmpty(), "another Vistrel window is already on this display");
}

void TestInstanceProcesses::cleanup()
{
    for (auto& process : m_processes) {
        process->kill();
        process->waitForFinished(WaitMilliseconds);
    }
    m_processes.clear();
    QVERIFY(waitForWindowCount(MainTitle, 0));
}

QString TestInstanceProcesses::placeCopy(const QString& folder)
{
    QDir(m_dir.path()).mkpath(folder);
    const QString program = QDir(m_dir.filePath(folder)).filePath(QStringLiteral("vistrel"));
    if (!QFile::exists(program)) {
        if (!QFile::copy(QStringLiteral(VISTREL_BIN_DIR "/vistrel"), program))
            qFatal("cannot copy the program to %s", qPrintable(program));
    }
    return program;
}

QProcess* TestInstanceProcesses::start(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(WaitMilliseconds))
        qFatal("cannot start %s", qPrintable(program));
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

void TestInstanceProcesses::copyFromAnotherFolderRunsBeside()
{
    QProcess* first = start(placeCopy(QStringLiteral("beside/one")));
    QVERIFY(waitForWindowCount(MainTitle, 1));
    QProcess* other = start(placeCopy(QStringLiteral("beside/two")));
    QVERIFY(waitForWindowCount(MainTitle, 2));
    QCOMPARE(windows(MainTitle, other->processId()).size(), 1);
    QVERIFY(windows(WarningTitle).isEmpty());
    QCOMPARE(first->state(), QProcess::Running);
}

void TestInstanceProcesses::secondCopyWarnsHandsOverAndEnds()
{
    const QString program = placeCopy(QStringLiteral("second/one"));
    QProcess* first = start(program);
    QVERIFY(waitForWindowCount(MainTitle, 1));
    const quint64 firstWindow = windows(MainTitle, first->processId()).first().toULongLong();
    // A window of a copy from elsewhere now covers the first one.
    QProcess* cover = start(placeCopy(QStringLiteral("second/two")));
    QVERIFY(waitForWindowCount(MainTitle, 2));
    const quint64 coverWindow = windows(MainTitle, cover->processId()).first().toULongLong();
    QVERIFY(stackingOrder().indexOf(coverWindow) > stackingOrder().indexOf(firstWindow));

    QProcess* second = start(program, {QStringLiteral("ignored argument")});
    QVERIFY(waitForWindowCount(WarningTitle, 1));
    QCOMPARE(windows(WarningTitle, second->processId()).size(), 1);
    // It waits for the user: still there, with no window of its own.
    QVERIFY(!second->waitForFinished(500));
    QVERIFY(windows(MainTitle, second->processId()).isEmpty());

    pressEnterOnWarning();
    QVERIFY(second->waitForFinished(WaitMilliseconds));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(stackingOrder().indexOf(firstWindow) > stackingOrder().indexOf(coverWindow),
                             WaitMilliseconds);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(windows(MainTitle).size(), 2);
}

void TestInstanceProcesses::killedCopyDoesNotBlock()
{
    const QString program = placeCopy(QStringLiteral("killed"));
    QProcess* victim = start(program);
    QVERIFY(waitForWindowCount(MainTitle, 1));
    victim->kill(); // SIGKILL: it leaves its lock file and socket behind
    QVERIFY(victim->waitForFinished(WaitMilliseconds));
    QVERIFY(waitForWindowCount(MainTitle, 0));

    QProcess* next = start(program);
    QVERIFY(waitForWindowCount(MainTitle, 1));
    QCOMPARE(windows(MainTitle, next->processId()).size(), 1);
    QVERIFY(windows(WarningTitle).isEmpty());
}

void TestInstanceProcesses::copiesStartedTogetherLeaveOne()
{
    const QString program = placeCopy(QStringLiteral("together"));
    QProcess* one = start(program);
    QProcess* two = start(program);
    QVERIFY(waitForWindowCount(WarningTitle, 1));
    QVERIFY(waitForWindowCount(MainTitle, 1));
    pressEnterOnWarning();
    QTRY_VERIFY_WITH_TIMEOUT(one->state() == QProcess::NotRunning || two->state() == QProcess::NotRunning,
                             WaitMilliseconds);
    QProcess* ended = one->state() == QProcess::NotRunning ? one : two;
    QProcess* going = ended == one ? two : one;
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    QCOMPARE(going->state(), QProcess::Running);
    QCOMPARE(windows(MainTitle, going->processId()).size(), 1);
    QCOMPARE(windows(MainTitle).size(), 1);
}

QTEST_GUILESS_MAIN(TestInstanceProcesses)
#include "TestInstanceProcesses.moc"
