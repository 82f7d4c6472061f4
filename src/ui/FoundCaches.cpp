// The search for caches below given folders and the list to choose from; see FoundCaches.h.
#include "FoundCaches.h"

#include "ErrorDisplay.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <mutex>

namespace {
// The text is looked up under the context "FoundCaches", since these are free functions without a
// class's own tr(). Qt fills in %n only for a count of zero or more, so the default of -1 leaves
// the text alone; with a count of 3, "%n thumbnail caches found" reads "3 thumbnail caches found".
QString tr(const char* text, int count = -1)
{
    return QCoreApplication::translate("FoundCaches", text, nullptr, count);
}

// Where the search thread is, for the progress dialog to show.
struct SearchState
{
    // Atomic, because the search thread also reads it between caches without taking the mutex.
    std::atomic<bool> stop{false};
    std::mutex mutex; // guards what follows
    QString where;    // the folder being read, then the cache being read
    int foldersRead = 0;
    int described = 0;
    int toDescribe = -1; // -1 while folders are still being read
};

// How many unreadable folders the list names; the rest are only counted.
constexpr qsizetype ShownUnreadable = 5;
} // namespace

// The switch has no default, so a compiler can warn about a kind added later. Unreadable leaves
// the switch for the text at the end, which also serves a value outside the enumeration.
QString kindText(const FoundCache& cache)
{
    switch (cache.kind) {
    case FoundCache::Kind::ThumbsDb:
        return tr("thumbs.db");
    case FoundCache::Kind::ExplorerCache:
        return tr("Explorer cache, format %1").arg(cache.explorerVersion);
    case FoundCache::Kind::ExplorerCacheIndex:
        return tr("Explorer cache index (no pictures)");
    case FoundCache::Kind::Unreadable:
        break;
    }
    return tr("cannot be read");
}

// Each location loses its closing separator, so "/home/a/" is shown as "/home/a", while the root
// "/" is only one character long and stays. The unreadable folders are all listed here, one to a
// line, without the limit the list dialog sets.
QString nothingFoundText(const QStringList& locations, const QStringList& unreadable)
{
    QStringList shown;
    for (const QString& location : locations) // a folder without its closing separator
        shown << QDir::toNativeSeparators(
            location.size() > 1 && location.endsWith(QLatin1Char('/')) ? location.chopped(1) : location);
    QString text = tr("No thumbnail cache in %1 or in any folder below it: looked for thumbs.db, "
                      "thumbcache_*.db and iconcache_*.db (in any case of the name)")
                       .arg(shown.join(QStringLiteral(", ")));
    if (!unreadable.isEmpty())
        text += QLatin1Char('\n') + tr("Not every folder could be read:") + QLatin1Char('\n') +
                unreadable.join(QLatin1Char('\n'));
    return text;
}

// Runs the search on a worker thread and a local event loop here until that thread finishes. The
// two share `state`, which the worker fills and a timer copies to the dialog ten times a second.
// Both locals are captured by reference, so the function must not return before the worker has
// ended.
std::optional<CacheSearchResult> searchForCaches(QWidget* parent, const QStringList& paths)
{
    SearchState state;
    CacheSearchResult result; // the thread's alone until it has finished
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        const QStringList caches = findCachesBelow(
            paths, [&](const QString& problem) { result.unreadable << problem; },
            [&](const QString& folder) {
                // The same callback reports progress and carries the stop request back to the walk
                // through its return value.
                const std::lock_guard lock(state.mutex);
                state.where = folder;
                ++state.foldersRead;
                return !state.stop;
            });
        {
            // Leaving -1 switches the dialog to its second phase: with 3 caches found, the bar
            // runs from 0 to 3.
            const std::lock_guard lock(state.mutex);
            state.toDescribe = int(caches.size());
        }
        for (const QString& cache : caches) {
            // A stop is noticed between caches, so one being described is finished first. The
            // partial result left behind is dropped by the caller's check of the same flag.
            if (state.stop)
                return;
            {
                const std::lock_guard lock(state.mutex);
                state.where = cache;
            }
            result.found.push_back(describeCache(cache));
            // Locked only after the cache has been read, so the window's timer does not wait on
            // the mutex for as long as a file takes.
            const std::lock_guard lock(state.mutex);
            ++state.described;
        }
    }));

    QProgressDialog progress(tr("Looking for thumbnail caches..."), tr("Stop"), 0, 0, parent);
    progress.setObjectName(QStringLiteral("cacheSearch"));
    progress.setWindowTitle(tr("Looking for thumbnail caches - %1").arg(applicationTitle()));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumWidth(480);
    // Otherwise reaching the maximum would reset and hide the dialog while the thread may still be
    // running.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(400); // a quick search shows no dialog at all
    QEventLoop loop;
    // Connected before the thread starts, so the signal cannot be missed. It is emitted on the
    // worker thread and queued to this one, so even a search that ends before loop.exec() still
    // ends the loop.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    // A stopped dialog that is told where the search is would come back: it is told no more.
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        state.stop = true;
        tick.stop();
    });
    QObject::connect(&tick, &QTimer::timeout, &progress, [&] {
        QString where;
        int foldersRead = 0, described = 0, toDescribe = 0;
        {
            // Held just long enough to copy the values: the dialog calls below may process events,
            // and the worker should not wait for them.
            const std::lock_guard lock(state.mutex);
            where = QDir::toNativeSeparators(state.where);
            foldersRead = state.foldersRead;
            described = state.described;
            toDescribe = state.toDescribe;
        }
        if (toDescribe < 0) {
            progress.setLabelText(tr("Looking for thumbs.db, thumbcache_*.db and iconcache_*.db in\n%1\n"
                                     "(%n folders so far)",
                                     foldersRead)
                                      .arg(where));
            return;
        }
        progress.setLabelText(tr("Reading what was found:\n%1").arg(where));
        progress.setMaximum(toDescribe);
        // Last in the handler, because setValue() on a modal dialog processes events, and a click
        // on Stop can be handled inside it.
        progress.setValue(described);
    });
    worker->start();
    tick.start(100);
    loop.exec();
    // finished is emitted shortly before the thread is really over; after this wait `result` can
    // be read without a lock.
    worker->wait();
    // A stop counts even if the search had completed by then, so the caller sees nothing rather
    // than a list.
    if (state.stop)
        return std::nullopt;
    return result;
}

std::optional<QString> chooseFoundCache(QWidget* parent, const CacheSearchResult& result)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("foundCaches"));
    dialog.setWindowTitle(tr("Thumbnail caches found - %1").arg(applicationTitle()));
    dialog.resize(640, 320);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(
        tr("%n thumbnail caches found. Which one shall be opened?", int(result.found.size())), &dialog));

    auto* table = new QTableWidget(int(result.found.size()), 3, &dialog);
    table->setObjectName(QStringLiteral("caches"));
    table->setHorizontalHeaderLabels({tr("Path"), tr("Kind"), tr("Entries")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setTextElideMode(Qt::ElideMiddle); // the folders differ at the end, the file name
    table->verticalHeader()->hide();
    // Row n shows found[n], and the path returned at the end relies on it. Letting the table sort
    // itself would break that match.
    for (int row = 0; row < table->rowCount(); ++row) {
        const FoundCache& cache = result.found[std::size_t(row)];
        const QString path = QDir::toNativeSeparators(cache.path);
        auto* pathItem = new QTableWidgetItem(path);
        pathItem->setToolTip(cache.problem.isEmpty() ? path : cache.problem);
        table->setItem(row, 0, pathItem);
        auto* kindItem = new QTableWidgetItem(kindText(cache));
        kindItem->setToolTip(cache.problem);
        table->setItem(row, 1, kindItem);
        // The other kinds get an empty cell rather than a 0 that would look like a count.
        const bool counted =
            cache.kind == FoundCache::Kind::ThumbsDb || cache.kind == FoundCache::Kind::ExplorerCache;
        auto* entriesItem = new QTableWidgetItem(counted ? QString::number(cache.entries) : QString());
        entriesItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, 2, entriesItem);
    }
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(table);

    if (!result.unreadable.isEmpty()) {
        // With 7 unreadable folders, 5 are named and the last line says "... and 2 more".
        QStringList shown = result.unreadable.first(std::min(ShownUnreadable, result.unreadable.size()));
        if (result.unreadable.size() > ShownUnreadable)
            shown << tr("... and %n more", int(result.unreadable.size() - ShownUnreadable));
        auto* note = new QLabel(tr("Not every folder could be read:") + QLatin1Char('\n') +
                                    shown.join(QLatin1Char('\n')),
                                &dialog);
        // Folder names may contain characters that a label would otherwise take for markup.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(table, &QTableWidget::cellDoubleClicked, &dialog, &QDialog::accept);
    // Connected before the first row is selected, so the button follows the selection from the
    // start; a Ctrl+click can take the selection away again.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, open,
                     [table, open] { open->setEnabled(table->selectionModel()->hasSelection()); });
    table->selectRow(0);
    table->setFocus();

    // The selection is checked as well, since first() below needs at least one selected row; an
    // empty result therefore gives nothing even when accepted.
    if (dialog.exec() != QDialog::Accepted || !table->selectionModel()->hasSelection())
        return std::nullopt;
    return result.found[std::size_t(table->selectionModel()->selectedRows().first().row())].path;
}
