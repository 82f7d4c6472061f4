// The single-instance guard inside one process: which paths count as the same program, and
// what the first copy hears from a rejected one.
#include "platform/instance/AppInstances.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestAppInstances : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void samePathMeansSameProgram_data();
    void samePathMeansSameProgram();
    void laterCopyIsRejectedAndHandsOver();
    void otherPathRunsBeside();
    void endedFirstCopyFreesTheName();

private:
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QTemporaryDir m_dir;
};

void TestAppInstances::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("other")));
    for (const QString& name : {QStringLiteral("bin/vistrel"), QStringLiteral("other/vistrel")}) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(path(QStringLiteral("bin/vistrel")), path(QStringLiteral("link-to-vistrel"))));
}

void TestAppInstances::samePathMeansSameProgram_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("identical") << "bin/vistrel"
                               << "bin/vistrel" << true;
    QTest::newRow("case differs") << "bin/vistrel"
                                  << "BIN/Vistrel" << true;
    QTest::newRow("through a link") << "bin/vistrel"
                                    << "link-to-vistrel" << true;
    QTest::newRow("through a dot folder") << "bin/vistrel"
                                          << "other/../bin/vistrel" << true;
    QTest::newRow("another folder") << "bin/vistrel"
                                    << "other/vistrel" << false;
}

void TestAppInstances::samePathMeansSameProgram()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QCOMPARE(AppInstances::keyFor(path(first)) == AppInstances::keyFor(path(second)), same);
}

void TestAppInstances::laterCopyIsRejectedAndHandsOver()
{
    AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
    QStringList heard;
    connect(&first, &AppInstances::activationRequested, this, [&] { heard << QStringLiteral("activate"); });
    connect(&first, &AppInstances::commandLineReceived, this,
            [&](const QStringList& arguments) { heard << arguments.join(QLatin1Char('|')); });
    QSignalSpy firstRejected(&first, &AppInstances::rejected);
    QVERIFY(first.check({}));

    AppInstances second(path(QStringLiteral("bin/vistrel")), nullptr);
    int heardWhenRejected = -1;
    connect(&second, &AppInstances::rejected, this, [&] { heardWhenRejected = int(heard.size()); });
    QVERIFY(!second.check({QStringLiteral("a b"), QStringLiteral("c")}));
    QCOMPARE(heardWhenRejected, 0); // the warning comes before anything reaches the first copy

    QTRY_COMPARE(heard, (QStringList{QStringLiteral("activate"), QStringLiteral("a b|c")}));
    QCOMPARE(firstRejected.count(), 0);
}

void TestAppInstances::otherPathRunsBeside()
{
    AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
    QVERIFY(first.check({}));
    AppInstances beside(path(QStringLiteral("other/vistrel")), nullptr);
    QSignalSpy rejected(&beside, &AppInstances::rejected);
    QVERIFY(beside.check({}));
    QCOMPARE(rejected.count(), 0);
}

void TestAppInstances::endedFirstCopyFreesTheName()
{
    {
        AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
        QVERIFY(first.check({}));
    }
    AppInstances next(path(QStringLiteral("bin/vistrel")), nullptr);
    QVERIFY(next.check({}));
}

QTEST_GUILESS_MAIN(TestAppInstances)
#include "TestAppInstances.moc"
