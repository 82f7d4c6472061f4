// A cache given to the window rather than chosen in its dialog: named on the command line of a
// later copy, which hands it to the first, or dropped on the window from a file manager.
#include "AppInstances.h"
#include "Application.h"
#include "ModalCatcher.h"
#include "ReportView.h"
#include "frmMain.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// 9 entries, kept under another name than thumbs.db.
const QString Gallery = QStringLiteral(VISTREL_SHARED_DIR "/fixtures/real/kalinkata-ultimix-1.db");
} // namespace

class TestGivenCache : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void locations_data();
    void locations();
    void laterCopyHandsItsCacheOver();
    void droppedFileOpens_data();
    void droppedFileOpens();
    void dropThatCannotOpenIsRefused_data();
    void dropThatCannotOpenIsRefused();

private:
    QString count() const { return m_form->findChild<QLabel*>(QStringLiteral("lbl1"))->text(); }
    QString folder() const { return m_form->findChild<QLineEdit*>(QStringLiteral("edt1"))->text(); }
    // Where a drop on the window lands: the list's viewport, a child that takes no drops itself.
    QWidget* dropTarget() const { return m_form->findChild<ReportView*>(QStringLiteral("lv1"))->viewport(); }
    // Offers `data` at the middle of the drop target with the `offered` actions, proposing a move
    // where one is offered as a file manager does, then drops it; the action the window took it
    // with, Qt::IgnoreAction when it refused it.
    Qt::DropAction drop(QMimeData* data, Qt::DropActions offered);

    QTemporaryDir m_dir;
    QString m_cache;
    std::unique_ptr<TForm1> m_form;
};

void TestGivenCache::initTestCase()
{
    configureApplication(*qApp);
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("in/sub folder")));
    m_cache = m_dir.filePath(QStringLiteral("in/sub folder/gallery #1.db"));
    QVERIFY(QFile::copy(Gallery, m_cache));
}

void TestGivenCache::init()
{
    m_form = std::make_unique<TForm1>();
    QVERIFY(!m_form->isRejected());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestGivenCache::cleanup()
{
    m_form.reset();
}

void TestGivenCache::locations_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("location");
    const QString dir = m_dir.path();
    const QString file = dir + QStringLiteral("/in/sub folder/gallery #1.db");
    QTest::newRow("absolute file") << file << file;
    QTest::newRow("relative to the working folder")
        << QStringLiteral("in/./sub folder/../sub folder/gallery #1.db") << file;
    QTest::newRow("not there: kept, the dialog's rule decides")
        << QStringLiteral("in/missing.db") << dir + QStringLiteral("/in/missing.db");
    QTest::newRow("folder: its own thumbs.db")
        << QStringLiteral("in/sub folder") << dir + QStringLiteral("/in/sub folder/");
    QTest::newRow("folder with separator") << dir + QStringLiteral("/in/") << dir + QStringLiteral("/in/");
    QTest::newRow("file URL") << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) << file;
    QTest::newRow("remote URL") << QStringLiteral("file://example.org/share/thumbs.db") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestGivenCache::locations()
{
    QFETCH(QString, argument);
    QFETCH(QString, location);
    const QString working = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    const QString given = givenCacheLocation(argument);
    QDir::setCurrent(working);
    QCOMPARE(given, location);
}

void TestGivenCache::laterCopyHandsItsCacheOver()
{
    // The window registered as the first copy of this executable; a later copy's guard sends it
    // the cache that copy was started with.
    ModalCatcher errors; // answers and counts any box that comes up
    AppInstances later;
    QVERIFY(!later.check({m_cache}));
    QTRY_COMPARE(count(), QStringLiteral("Thumbnails count: 9"));
    QCOMPARE(folder(), QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("in/sub folder/"))));
    QCOMPARE(errors.modalCount, 0);
}

Qt::DropAction TestGivenCache::drop(QMimeData* data, Qt::DropActions offered)
{
    QWidget* target = dropTarget();
    const QPoint middle = target->rect().center();
    const Qt::DropAction proposed = offered & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction;
    QDragEnterEvent enter(middle, offered, data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(proposed);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent dropped(QPointF(middle), offered, data, Qt::LeftButton, Qt::NoModifier);
    dropped.setDropAction(proposed);
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
}

void TestGivenCache::droppedFileOpens_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::DropAction>("taken");
    const QUrl file = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("in/sub folder/gallery #1.db")));
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Taken as a copy, not as the move proposed: a move would have the file manager delete it.
    QTest::newRow("one file") << QList<QUrl>{file} << all << Qt::CopyAction;
    QTest::newRow("offered as a link only")
        << QList<QUrl>{file} << Qt::DropActions(Qt::LinkAction) << Qt::LinkAction;
    // A browser's drag may carry a link first; the first local file is the one opened.
    QTest::newRow("first local file of several")
        << QList<QUrl>{QUrl(QStringLiteral("https://example.org/thumbs.db")), file,
                       QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("in")))}
        << all << Qt::CopyAction;
}

void TestGivenCache::droppedFileOpens()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::DropAction, taken);
    ModalCatcher errors; // answers and counts any box that comes up
    QMimeData data;
    data.setUrls(urls);
    QCOMPARE(drop(&data, offered), taken);
    QTRY_COMPARE(count(), QStringLiteral("Thumbnails count: 9"));
    QCOMPARE(folder(), QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("in/sub folder/"))));
    QCOMPARE(errors.modalCount, 0);
}

void TestGivenCache::dropThatCannotOpenIsRefused_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::DropActions>("offered");
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const QUrl file = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("in/sub folder/gallery #1.db")));
    QTest::newRow("text") << QList<QUrl>{} << QStringLiteral("/tmp/thumbs.db") << all;
    QTest::newRow("remote URL") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/thumbs.db"))}
                                << QString() << all;
    QTest::newRow("a file that may only be moved")
        << QList<QUrl>{file} << QString() << Qt::DropActions(Qt::MoveAction);
}

void TestGivenCache::dropThatCannotOpenIsRefused()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(Qt::DropActions, offered);
    const QString before = count();
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    QCOMPARE(drop(&data, offered), Qt::IgnoreAction);
    QTest::qWait(50);
    QCOMPARE(count(), before);
    QVERIFY(folder().isEmpty());
}

QTEST_MAIN(TestGivenCache)
#include "TestGivenCache.moc"
