// The main window's layout and its handlers; see frmMain.h.
#include "frmMain.h"

#include "About.h"
#include "AlignLayout.h"
#include "AppInstances.h"
#include "Application.h"
#include "AxThumbsDB.h"
#include "CacheSearch.h"
#include "ClickableLineEdit.h"
#include "EntryText.h"
#include "ErrorDisplay.h"
#include "FoundCaches.h"
#include "Gradient.h"
#include "JoinedListing.h"
#include "PictureBox.h"
#include "PictureFiles.h"
#include "ReportView.h"
#include "SizeText.h"
#include "TCyPanel.h"
#include "TcyBitBtn.h"
#include "TcyLabel.h"
#include "ThumbListModel.h"
#include "ThumbnailFiles.h"
#include "ThumbsDbFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {
constexpr QSize ClientSize(516, 353);
constexpr int BottomButtonWidth = 65;

template <typename Control> Control* named(Control* control, const char* name)
{
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QIcon buttonIcon(const char* name)
{
    QIcon icon;
    for (int size : {16, 24, 32})
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(QLatin1String(name)).arg(size),
                     QSize(size, size));
    return icon;
}

// Everything up to and including the last separator: the folder whose cache is read,
// whichever file in it was picked.
QString folderPart(const QString& fileName)
{
    const QString native = QDir::toNativeSeparators(fileName);
    return native.left(native.lastIndexOf(QDir::separator()) + 1);
}

// What keeps an entry from showing or saving as usual, for its row's tool tip; `damage` is the
// damage put up with while reading it, in words.
QString problemOf(const TAxThumbsDBFileInfo& entry, const QString& damage)
{
    if (entry.damage == TAxThumbsDBFileInfo::Damage::StreamCutShort)
        return TForm1::tr("The thumbnail stream is cut short: %1").arg(entry.problem);
    // Set apart in the list: a recovered picture is no live entry of the cache.
    if (entry.recovered)
        return TForm1::tr("Recovered: %1").arg(recoveredText(*entry.recovered));
    switch (entry.status()) {
    case TAxThumbsDBFileInfo::Status::Ok:
        return {};
    case TAxThumbsDBFileInfo::Status::Missing:
        return damage.isEmpty() ? TForm1::tr("No picture: the cache holds no thumbnail stream for this entry")
                                : TForm1::tr("No picture: %1").arg(damage);
    case TAxThumbsDBFileInfo::Status::Undecodable:
        return TForm1::tr("The picture cannot be decoded");
    case TAxThumbsDBFileInfo::Status::Orphan:
        return TForm1::tr("Not in the catalog: a thumbnail stream that no catalog entry names");
    case TAxThumbsDBFileInfo::Status::Damaged:
        return TForm1::tr("No picture: the thumbnail stream is damaged (%1)").arg(entry.problem);
    case TAxThumbsDBFileInfo::Status::StreamTooLarge:
        return TForm1::tr("No picture: %1").arg(entry.problem);
    }
    return {};
}

// What a user is told when a folder's thumbs.db was to be read and there is none: what was
// looked for, and where. `folder` ends with a separator.
QString noCacheText(const QString& fileName, const QString& folder)
{
    const QString shownFolder = QDir::toNativeSeparators(folder.size() > 1 ? folder.chopped(1) : folder);
    const QString shownFile = QDir::toNativeSeparators(fileName);
    if (pathKindOf(folder) != PathKind::Folder)
        return TForm1::tr("No thumbnail cache at %1: neither that file nor its folder %2 exists")
            .arg(shownFile, shownFolder);
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || isThumbsDbName(name))
        return TForm1::
            tr("No thumbnail cache in %1: the folder holds no thumbs.db (looked for any case of the name)")
                .arg(shownFolder);
    return TForm1::tr("No thumbnail cache at %1: there is no such file, and its folder %2 holds no thumbs.db")
        .arg(shownFile, shownFolder);
}

// The local files and folders among the dropped URLs, as givenCacheLocation(), in their order.
QStringList droppedCaches(const QMimeData* data)
{
    QStringList locations;
    if (!data || !data->hasUrls())
        return locations;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString location = givenCacheLocation(url.toString(QUrl::FullyEncoded));
        if (!location.isEmpty())
            locations << location;
    }
    return locations;
}

// Whether a drag carries a cache to open; if so, sets the action the window takes it with: a
// copy (or a link), never a move, which would have a file manager delete the file it dragged.
bool takeDrop(QDropEvent* event)
{
    if (droppedCaches(event->mimeData()).isEmpty())
        return false;
    const Qt::DropActions offered = event->possibleActions();
    if (offered & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (offered & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    return true;
}

// A row's tool tip: the whole name (as stored, escaped as the list shows names), the catalog's
// date, where a joined row's picture comes from, and what keeps it from showing as usual.
QString toolTipOf(const TAxThumbsDBFileInfo& entry, const QString& problem, const JoinedListing::Row* joined)
{
    QStringList lines{escapedText(entry.storedName)};
    const QDateTime modified = entry.modifiedUtc();
    lines << (modified.isValid() ? TForm1::tr("Catalog date: %1 UTC")
                                       .arg(modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                 : TForm1::tr("Catalog date: none"));
    if (joined) {
        QStringList others = joined->buckets;
        others.removeAll(joined->shownBucket);
        if (joined->shownBucket.isEmpty())
            lines << TForm1::tr("Bucket: none of those read holds it");
        else if (others.isEmpty())
            lines << TForm1::tr("Bucket: %1").arg(joined->shownBucket);
        else
            lines << TForm1::tr("Bucket: %1 (also in %2)")
                         .arg(joined->shownBucket, others.join(QStringLiteral(", ")));
        if (!joined->indexText.isEmpty())
            lines << TForm1::tr("Index: %1").arg(joined->indexText);
    }
    if (!problem.isEmpty())
        lines << problem;
    return lines.join(QLatin1Char('\n'));
}

std::vector<ThumbListRow> rowsOf(const TAxThumbsDB& database, const std::vector<ToleratedDamage>& damage)
{
    std::vector<QString> damageOf(std::size_t(database.GetThumbnailCount()));
    for (const ToleratedDamage& item : damage) {
        if (item.entry >= 0 && damageOf[std::size_t(item.entry)].isEmpty())
            damageOf[std::size_t(item.entry)] = item.text;
    }
    std::vector<ThumbListRow> rows;
    rows.reserve(std::size_t(database.GetThumbnailCount()));
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *database.entry(i);
        // A missing stream was never read, so its size is nothing rather than whatever a
        // header said.
        const quint32 size = entry.hasPicture() ? entry.dwSizeOfJPGStream : 0;
        const QString problem = problemOf(entry, damageOf[std::size_t(i)]);
        const ThumbListRow::Look look = entry.recovered     ? ThumbListRow::Look::Recovered
                                        : problem.isEmpty() ? ThumbListRow::Look::Plain
                                                            : ThumbListRow::Look::Muted;
        rows.push_back({entry.dwIndex, escapedText(database.ThumbnailItems.Strings(i)), FormatByteSize(size),
                        problem, look});
    }
    return rows;
}
} // namespace

QString givenCacheLocation(const QString& argument)
{
    // File managers hand over file: URLs where a program's Exec line asks for %u; %f gives paths.
    QString path = argument;
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        // file://host/... names another machine's file, which only a file manager can fetch.
        const bool local = url.host().isEmpty() || url.host() == QLatin1String("localhost");
        if (!url.isLocalFile() || !local)
            return {};
        path = url.toLocalFile();
    }
    if (path.isEmpty())
        return {};
    QString location = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (pathKindOf(location) == PathKind::Folder && !location.endsWith(QLatin1Char('/')))
        location += QLatin1Char('/');
    return location;
}

TForm1::TForm1(std::unique_ptr<FileChooser> chooser, QWidget* parent)
    : QWidget(parent)
    , m_chooser(std::move(chooser))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(tr("Vistrel 1.0"));
    // A fixed single border: system menu and minimise, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientSize);
    setWindowIcon(applicationIcon());
    setFont(applicationFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    setAcceptDrops(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    createControls();
    connectHandlers();

    jvpnstncs1 = new AppInstances(this);
    jvpnstncs1->setObjectName(QStringLiteral("jvpnstncs1"));
    connect(jvpnstncs1, &AppInstances::rejected, this, &TForm1::jvpnstncs1Rejected);
    connect(jvpnstncs1, &AppInstances::activationRequested, this, &TForm1::bringToFront);
    // A rejected copy's caches open here, after this window has come forward.
    connect(jvpnstncs1, &AppInstances::commandLineReceived, this, &TForm1::openGiven);
    // Paths go over already made absolute: the first copy runs in another working folder.
    for (const QString& argument : commandLineNames()) {
        const QString location = givenCacheLocation(argument);
        if (!location.isEmpty())
            m_commandLine << location;
    }
    m_rejected = !jvpnstncs1->check(m_commandLine);
}

TForm1::~TForm1() = default;

template <typename Command> void TForm1::command(Command&& work)
{
    ++m_running;
    const auto ended = qScopeGuard([this] {
        --m_running;
        if (m_running == 0 && !m_given.isEmpty())
            QMetaObject::invokeMethod(this, &TForm1::openGivenWhenIdle, Qt::QueuedConnection);
    });
    runCommand(this, std::forward<Command>(work));
}

void TForm1::createControls()
{
    auto* layout = new AlignLayout(this);

    cypnl1 = named(new TCyPanel(this), "cypnl1");
    layout->addControl(cypnl1, Align::Top, 41);
    lbl3 = named(new QLabel(tr("Select a tumbs.db file:"), cypnl1), "lbl3");
    // Captions grow to their text, from their design place, as the original's auto-sized
    // labels do. A taller label moves the row below down into the panel's spare pixels.
    const QSize lbl3Size = captionFit(lbl3, QSize(107, 13));
    cypnl1->placeControl(lbl3, QRect(QPoint(6, 1), lbl3Size));
    const int rowTop = 14 + lbl3Size.height() - 13;
    edt1 = named(new ClickableLineEdit(cypnl1), "edt1");
    edt1->setReadOnly(true);
    edt1->setToolTip(tr("Browse for thumbs.db file..."));
    cypnl1->placeControl(edt1, QRect(6, rowTop, 464, 21));
    btn1 = named(new TcyBitBtn(cypnl1), "btn1");
    btn1->setText(tr("..."));
    QFont bold = applicationFont();
    bold.setBold(true);
    btn1->setFont(bold);
    btn1->setToolTip(tr("Browse for thumbs.db file..."));
    cypnl1->placeControl(btn1, QRect(QPoint(476, rowTop), captionFit(btn1, QSize(36, 21))));

    cypnl2 = named(new TCyPanel(this), "cypnl2");
    layout->addControl(cypnl2, Align::Bottom, 113);
    cypnl3 = named(new TCyPanel(this), "cypnl3");
    layout->addControl(cypnl3, Align::Client);

    lv1 = named(new ReportView(cypnl3), "lv1");
    m_rows = new ThumbListModel(this);
    lv1->setModel(m_rows);
    lv1->setColumnMinimums({50, 100, 100});
    QPalette listColours = lv1->palette();
    listColours.setColor(QPalette::Base, DesignColor::Silver);
    lv1->setPalette(listColours);
    cypnl3->alignControl(lv1, Align::Client, 0, AlignMargins::Three);

    cypnl4 = named(new TCyPanel(cypnl2), "cypnl4");
    cypnl4->setBorderStyle(TCyPanel::BorderStyle::Single);
    cypnl4->setCaption(tr("Preview")); // seen through the preview while it is empty
    cypnl2->alignControl(cypnl4, Align::Right, 135);
    img1img = named(new PictureBox(cypnl4), "img1img");
    img1img->setToolTip(tr("Selected image preview"));
    img1img->setContextMenuPolicy(Qt::CustomContextMenu);
    cypnl4->alignControl(img1img, Align::Client, 0, AlignMargins::Three);
    pm1 = named(new QMenu(this), "pm1");
    Saveimage1 = named(pm1->addAction(tr("Save selected image...")), "Saveimage1");

    cypnl5 = named(new TCyPanel(cypnl2), "cypnl5");
    cypnl5->setBorderStyle(TCyPanel::BorderStyle::Single);
    cypnl2->alignControl(cypnl5, Align::Client);
    cypnl7 = named(new TCyPanel(cypnl5), "cypnl7");
    cypnl7->setBorderStyle(TCyPanel::BorderStyle::Single);
    cypnl5->alignControl(cypnl7, Align::Bottom, 50);
    cypnl6 = named(new TCyPanel(cypnl5), "cypnl6");
    cypnl6->setBorderStyle(TCyPanel::BorderStyle::Single);
    cypnl5->alignControl(cypnl6, Align::Client);

    lbl1 = named(new TcyLabel(cypnl6), "lbl1");
    lbl1->setCaption(tr("Thumbnails count:"));
    cypnl6->placeControl(lbl1, QRect(QPoint(5, 8), lbl1->size()));
    lbl2 = named(new TcyLabel(cypnl6), "lbl2");
    lbl2->setCaption(tr("Thumbnails maximal size:"));
    cypnl6->placeControl(lbl2, QRect(QPoint(5, 28), lbl2->size()));
    chk1 = named(new QCheckBox(tr("Stretch preview image"), cypnl6), "chk1");
    chk2 = named(new QCheckBox(tr("Keep image proportions"), cypnl6), "chk2");
    // The boxes are sized for a classic check box, whose text sits closer to the box than
    // Qt's styles put it.
    QSize column(131, 17);
    for (QCheckBox* box : {chk1, chk2}) {
        box->setStyleSheet(QStringLiteral("QCheckBox { spacing: 3px; }"));
        column = captionFit(box, column);
    }
    // The two boxes grow as one column, rightwards; where the panel would cut them off, the
    // column moves left instead, just enough to end at the panel's bevel. The panel's width
    // follows from the window's through the layouts above it.
    layout->activate();
    cypnl2->layout()->activate();
    cypnl5->layout()->activate();
    const int bevelLeft = cypnl6->width() - 2 * cypnl6->clientOrigin().x() - 1; // as placed controls count
    const int columnLeft = std::min(231, bevelLeft - column.width());
    cypnl6->placeControl(chk1, QRect(QPoint(columnLeft, 7), column));
    cypnl6->placeControl(chk2, QRect(QPoint(columnLeft, 27), column));

    const auto bottomButton = [this](const char* name, const char* icon, const QString& hint) {
        auto* button = named(new TcyBitBtn(cypnl7), name);
        button->setIcon(buttonIcon(icon));
        button->setIconSize(QSize(32, 32));
        button->setToolTip(hint);
        return button;
    };
    btn2 = bottomButton("btn2", "save-all", tr("Save all images..."));
    btn3 = bottomButton("btn3", "save-selected", tr("Save selected image..."));
    btn6 = bottomButton("btn6", "clear", tr("Clear all controlls"));
    btn4 = bottomButton("btn4", "about", tr("About Vistrel 1.0..."));
    btn5 = bottomButton("btn5", "exit", tr("Exit application"));
    // Left: save all, save selected, clear. Right, from the edge inwards: exit, then about.
    for (TcyBitBtn* button : {btn2, btn3, btn6})
        cypnl7->alignControl(button, Align::Left, BottomButtonWidth, AlignMargins::Three);
    for (TcyBitBtn* button : {btn5, btn4})
        cypnl7->alignControl(button, Align::Right, BottomButtonWidth, AlignMargins::Three);

    // Tab goes through the top panel, then the bottom one (check boxes, then buttons in
    // their own order), then the list.
    const QList<QWidget*> tabOrder = {edt1, btn1, chk1, chk2, btn3, btn5, btn2, btn4, btn6, lv1};
    for (qsizetype index = 1; index < tabOrder.size(); ++index)
        setTabOrder(tabOrder[index - 1], tabOrder[index]);
}

void TForm1::connectHandlers()
{
    connect(edt1, &ClickableLineEdit::clicked, this, &TForm1::btn1Click);
    connect(btn1, &TcyBitBtn::clicked, this, &TForm1::btn1Click);
    connect(lv1, &ReportView::clicked, this, &TForm1::lv1Click);
    // The preview follows the current row however it moves: clicks, keys, or code.
    connect(lv1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TForm1::currentRowChanged);
    connect(btn2, &TcyBitBtn::clicked, this, &TForm1::btn2Click);
    connect(btn3, &TcyBitBtn::clicked, this, &TForm1::btn3Click);
    connect(btn4, &TcyBitBtn::clicked, this, &TForm1::btn4Click);
    connect(btn5, &TcyBitBtn::clicked, this, &TForm1::btn5Click);
    connect(btn6, &TcyBitBtn::clicked, this, &TForm1::btn6Click);
    // toggled, not clicked: unchecking from code (clear) must switch the preview too.
    connect(chk1, &QCheckBox::toggled, this, &TForm1::chk1Click);
    connect(chk2, &QCheckBox::toggled, this, &TForm1::chk2Click);
    connect(Saveimage1, &QAction::triggered, this, &TForm1::Saveimage1Click);
    connect(img1img, &PictureBox::customContextMenuRequested, this,
            [this](const QPoint& position) { pm1->popup(img1img->mapToGlobal(position)); });
}

void TForm1::bringToFront()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::btn1Click()
{
    command([&] {
        if (const std::optional<QString> fileName = m_chooser->openFile(this))
            open(*fileName);
    });
}

void TForm1::openCommandLineCache()
{
    openGiven(m_commandLine);
}

void TForm1::openGiven(const QStringList& locations)
{
    QStringList given = locations;
    given.removeAll(QString());
    if (given.isEmpty())
        return;
    // Kept, not opened: a dialog or a command may be running, inside whose event loop this
    // arrives, and what they hold of the current cache must stay. Opened once they end.
    m_given = given;
    // Queued: a drop or a hand-over is answered first, and an error box never runs inside it.
    QMetaObject::invokeMethod(this, &TForm1::openGivenWhenIdle, Qt::QueuedConnection);
}

bool TForm1::isBusy() const
{
    return m_running > 0 || QApplication::activeModalWidget() || QApplication::activePopupWidget();
}

void TForm1::openGivenWhenIdle()
{
    if (m_given.isEmpty() || m_running > 0)
        return; // the running command comes back here when it ends
    if (isBusy()) {
        // A modal box of no command of ours, or a popup menu: looked at again shortly.
        QTimer::singleShot(200, this, &TForm1::openGivenWhenIdle);
        return;
    }
    const QStringList locations = std::exchange(m_given, {});
    command([&] { openLocations(locations); });
}

void TForm1::openCache(const QString& fileName)
{
    command([&] { open(fileName); });
}

void TForm1::openLocations(const QStringList& locations)
{
    if (locations.size() == 1 && pathKindOf(locations.first()) != PathKind::Folder) {
        open(locations.first());
        return;
    }
    const std::optional<CacheSearchResult> result = searchForCaches(this, locations);
    if (!result)
        return; // stopped by the user
    if (result->found.empty())
        showWarning(this, nothingFoundText(locations, result->unreadable));
    else if (result->found.size() == 1)
        open(result->found.front().path);
    else if (const std::optional<QString> chosen = chooseFoundCache(this, *result))
        open(*chosen);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (takeDrop(event))
        event->accept();
}

void TForm1::dropEvent(QDropEvent* event)
{
    if (!takeDrop(event))
        return;
    event->accept();
    openGiven(droppedCaches(event->mimeData()));
}

void TForm1::open(const QString& fileName)
{
    const QString folder = folderPart(fileName);
    // Built before anything changes: a cache that cannot be read leaves the window showing
    // the previous one, whose database stays current. The file picked is read whatever its
    // name: caches are copied around under other names, and on most systems Thumbs.db and
    // thumbs.db are two files. A name typed for a file that is not there reads the folder's
    // thumbs.db, which the dialog offers by default.
    // A pipe or a device picked is the reader's to refuse, naming it.
    const bool picked = pathKindOf(fileName) == PathKind::Other;
    const QString pickedPath = QFileInfo(fileName).absoluteFilePath();
    // An index of Explorer's caches holds no pictures: it, or a folder of those caches, lists
    // the buckets beside it joined. A bucket picked is read alone.
    std::optional<JoinedListing> joined = readJoinedListing(picked ? pickedPath : folder);
    auto database = joined   ? std::move(joined->database)
                    : picked ? std::make_unique<TAxThumbsDB>(pickedPath, TAxThumbsDB::Source::CacheFile)
                             : std::make_unique<TAxThumbsDB>(folder);
    edt1->setText(folder);
    m_database = std::move(database);
    ++m_opened;
    m_undecodedRows.clear();
    const std::vector<ToleratedDamage> damage = m_database->toleratedDamage();
    // Per entry, where a joined one comes from; none for a cache read alone.
    std::vector<JoinedListing::Row> sources =
        joined ? std::move(joined->rows) : std::vector<JoinedListing::Row>();
    m_rows->setRows(rowsOf(*m_database, damage), [this, sources = std::move(sources)](int row) {
        const TAxThumbsDBFileInfo* entry = m_database->entry(row);
        return entry ? toolTipOf(*entry, m_rows->row(row).problem,
                                 std::size_t(row) < sources.size() ? &sources[std::size_t(row)] : nullptr)
                     : QString();
    });
    // A new list starts at its top, whatever the last one was scrolled to.
    lv1->scrollToTop();
    // Set for every cache, also an empty one, so nothing of the previous cache stays shown.
    const TSize size = m_database->GetThumbSize();
    lbl1->setCaption(tr("Thumbnails count: %1").arg(m_database->GetThumbnailCount()));
    // Damage to the cache as a whole has no row of its own: it goes with the count.
    QStringList cacheDamage;
    for (const ToleratedDamage& item : damage) {
        if (item.entry < 0)
            cacheDamage << item.text;
    }
    lbl1->setToolTip(cacheDamage.join(QLatin1Char('\n')));
    lbl2->setCaption(tr("Thumbnails maximal size: %1:%2").arg(size.cx).arg(size.cy));
    // Last, so that a picture that cannot be decoded costs only its own preview.
    showPreview(m_database->GetThumbnailCount() > 0 ? 0 : -1);
    if (m_database->GetFileName().isEmpty())
        showWarning(this, noCacheText(fileName, QDir::fromNativeSeparators(folder)));
}

void TForm1::lv1Click()
{
    command([&] {
        const int row = selectedRow();
        if (row >= 0)
            showPreview(row);
    });
}

void TForm1::currentRowChanged(const QModelIndex& current)
{
    command([&] {
        if (current.isValid())
            showPreview(current.row());
    });
}

void TForm1::showPreview(int row)
{
    // Emptied first: a picture that fails leaves no other entry's picture behind.
    clearPreview();
    const TAxThumbsDBFileInfo* entry = m_database ? m_database->entry(row) : nullptr;
    if (!entry || !entry->hasPicture())
        return;
    if (const QImage* picture = decodedPicture(row)) {
        img1img->setPicture(*picture);
        cypnl4->setCaption(QString()); // it would show around a picture smaller than the box
    }
}

void TForm1::clearPreview()
{
    img1img->clearPicture();
    cypnl4->setCaption(tr("Preview"));
}

const QImage* TForm1::decodedPicture(int row)
{
    if (m_undecodedRows.contains(row))
        return nullptr;
    TAxThumbsDBFileInfo& entry = *m_database->entry(row);
    try {
        const QImage& picture = entry.jpgThumb.ToBitmap();
        if (!picture.isNull())
            return &picture;
        m_undecodedRows.insert(row);
        return nullptr;
    } catch (const AppError& error) {
        // The picture keeps what it decoded and stays quiet from now on; so does the window.
        m_undecodedRows.insert(row);
        throw AppError(
            QStringLiteral("%1: %2").arg(m_database->ThumbnailItems.Strings(row), error.message()));
    }
}

int TForm1::selectedRow() const
{
    const QModelIndexList rows = lv1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TForm1::btn2Click()
{
    command([&] { saveAll(); });
}

void TForm1::saveAll()
{
    if (m_rows->rowCount() == 0) {
        showWarning(this, tr("Open a thumbs.db file first..."));
        return;
    }
    const int count = m_database->GetThumbnailCount();
    const std::optional<QString> folder = m_chooser->chooseFolder(this, tr("Saving %1 images").arg(count));
    if (!folder)
        return;
    QProgressDialog progress(tr("Saving thumbnails..."), tr("Cancel"), 0, count, this);
    // Titled by its work: the box that ends the save carries the program's title alone.
    progress.setWindowTitle(tr("Saving thumbnails - %1").arg(applicationTitle()));
    // Wide enough for the title beside the window's buttons (in a title font, often bold),
    // which a narrow box cuts short.
    progress.setMinimumWidth(progress.fontMetrics().horizontalAdvance(progress.windowTitle()) * 3 / 2 + 120);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500); // a short save shows no dialog at all
    const SaveAllResult result = saveAllThumbnails(*m_database, *folder, SaveAllOptions(), [&](int done) {
        progress.setValue(done);
        return !progress.wasCanceled();
    });
    progress.reset();
    QString report = result.cancelled ? tr("Saving was cancelled.") + QLatin1Char('\n') : QString();
    report += tr("Thumbnails written: %1\nSkipped without picture: %2\nFolder: %3")
                  .arg(result.written)
                  .arg(result.withoutPicture)
                  .arg(QDir::toNativeSeparators(*folder));
    if (result.recovered > 0)
        report += QLatin1Char('\n') +
                  tr("Recovered thumbnails, in its subfolder recovered: %1").arg(result.recovered);
    if (result.copies > 0)
        report +=
            QLatin1Char('\n') +
            tr("Written as copies (\"name (2).jpg\", ...), their names being taken: %1").arg(result.copies);
    if (result.linked > 0)
        report += QLatin1Char('\n') +
                  tr("Written as links to a picture already written, the same bytes: %1").arg(result.linked);
    showInformation(this, report);
}

void TForm1::btn3Click()
{
    command([&] { saveSelected(); });
}

void TForm1::Saveimage1Click()
{
    command([&] { saveSelected(); });
}

void TForm1::saveSelected()
{
    const int row = selectedRow();
    if (row < 0) {
        showWarning(this, tr("Select a thumbnail to save..."));
        return;
    }
    // Copies of all the dialog needs of the entry: nothing of the database is held while the
    // dialog's event loop runs.
    using Format = TAxThumbsDBFileInfo::Format;
    QByteArray storedBytes;
    Format format = Format::None;
    const QString name = m_database->ThumbnailItems.Strings(row);
    {
        const TAxThumbsDBFileInfo& entry = *m_database->entry(row);
        if (!entry.hasPicture()) {
            showWarning(this, tr("%1 has no picture in the cache: there is nothing to save...").arg(name));
            return;
        }
        storedBytes = entry.jpgThumb.Data();
        format = entry.format;
    }
    const quint64 opened = m_opened;
    const std::optional<QString> fileName = m_chooser->saveFile(this, offeredSaveName(*m_database, row));
    if (!fileName)
        return;
    const SavedFileType type = savedFileTypeFor(*fileName);
    // The stored bytes where they are what the name asks for. Not for a Windows 2000 thumbnail,
    // whose JPEG keeps its four original components, which other programs cannot show; nor for
    // an Explorer cache's bitmap under a name that asks for a JPEG: both are written anew from
    // the picture. Such a bitmap saved as .bmp keeps its bytes, alpha and all.
    const bool storedBytesFit = type == SavedFileType::StoredBytes
                                    ? format != Format::Type1 && format != Format::Bmp
                                    : type == SavedFileType::Bitmap && format == Format::Bmp;
    if (storedBytesFit) {
        writeStoredBytesFile(*fileName, storedBytes);
        return;
    }
    // Decoded from the row of the cache the dialog was opened for, and from no other.
    if (m_opened != opened)
        throw AppError(tr("Another cache was opened meanwhile, so %1 was not written")
                           .arg(QDir::toNativeSeparators(*fileName)));
    const QImage* picture = decodedPicture(row);
    if (!picture) {
        if (type == SavedFileType::StoredBytes) {
            writeStoredBytesFile(*fileName, storedBytes); // nothing decodes, so the bytes are all there is
            return;
        }
        throw AppError(
            tr("%1 cannot be decoded, so %2 was not written").arg(name, QDir::toNativeSeparators(*fileName)));
    }
    if (type == SavedFileType::Bitmap)
        writeBitmapFile(*fileName, *picture);
    else if (type == SavedFileType::Png)
        writePngFile(*fileName, *picture);
    else
        writeJpegFile(*fileName, *picture);
}

void TForm1::btn4Click()
{
    command([&] {
        Q_ASSERT(m_about);
        m_about->exec(); // how the box was closed makes no difference
    });
}

void TForm1::btn5Click()
{
    command([&] { close(); });
}

void TForm1::btn6Click()
{
    command([&] {
        edt1->clear();
        m_rows->clear();
        // Each box that was checked runs its handler and switches the preview back.
        chk1->setChecked(false);
        chk2->setChecked(false);
        clearPreview();
        lbl1->setCaption(tr("Thumbnails count:"));
        lbl1->setToolTip(QString());
        lbl2->setCaption(tr("Thumbnails maximal size:"));
    });
}

void TForm1::chk1Click()
{
    command([&] { img1img->setStretch(chk1->isChecked()); });
}

void TForm1::chk2Click()
{
    command([&] { img1img->setProportional(chk2->isChecked()); });
}

void TForm1::jvpnstncs1Rejected()
{
    // Shown before this copy hands over to the first one; the window itself never appears.
    runCommand(nullptr, [&] { showWarning(nullptr, tr("Vistrel is already running!")); });
}
