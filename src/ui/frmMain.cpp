// The main window's layout and its handlers; see frmMain.h.
#include "frmMain.h"

#include "About.h"
#include "Application.h"
#include "ErrorDisplay.h"
#include "ThumbListModel.h"
#include "platform/instance/AppInstances.h"
#include "platform/widgets/AlignLayout.h"
#include "platform/widgets/ClickableLineEdit.h"
#include "platform/widgets/Gradient.h"
#include "platform/widgets/PictureBox.h"
#include "platform/widgets/ReportView.h"
#include "platform/widgets/TCyPanel.h"
#include "platform/widgets/TcyBitBtn.h"
#include "platform/widgets/TcyLabel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>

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
} // namespace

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
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    createControls();
    connectHandlers();

    jvpnstncs1 = new AppInstances(this);
    jvpnstncs1->setObjectName(QStringLiteral("jvpnstncs1"));
    connect(jvpnstncs1, &AppInstances::rejected, this, &TForm1::jvpnstncs1Rejected);
    connect(jvpnstncs1, &AppInstances::activationRequested, this, &TForm1::bringToFront);
    // The first copy is sent the command line of every rejected one and has no use for it.
    m_rejected = !jvpnstncs1->check(QCoreApplication::arguments().mid(1));
}

TForm1::~TForm1() = default;

void TForm1::createControls()
{
    auto* layout = new AlignLayout(this);

    cypnl1 = named(new TCyPanel(this), "cypnl1");
    layout->addControl(cypnl1, Align::Top, 41);
    lbl3 = named(new QLabel(tr("Select a tumbs.db file:"), cypnl1), "lbl3");
    cypnl1->placeControl(lbl3, QRect(6, 1, 107, 13));
    edt1 = named(new ClickableLineEdit(cypnl1), "edt1");
    edt1->setReadOnly(true);
    edt1->setToolTip(tr("Browse for thumbs.db file..."));
    cypnl1->placeControl(edt1, QRect(6, 14, 464, 21));
    btn1 = named(new TcyBitBtn(cypnl1), "btn1");
    btn1->setText(tr("..."));
    QFont bold = applicationFont();
    bold.setBold(true);
    btn1->setFont(bold);
    btn1->setToolTip(tr("Browse for thumbs.db file..."));
    cypnl1->placeControl(btn1, QRect(476, 14, 36, 21));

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
    cypnl6->placeControl(chk1, QRect(231, 7, 131, 17));
    chk2 = named(new QCheckBox(tr("Keep image proportions"), cypnl6), "chk2");
    cypnl6->placeControl(chk2, QRect(231, 27, 131, 17));
    // The boxes are sized for a classic check box, whose text sits closer to the box than
    // Qt's styles put it; without this the longer caption is cut off.
    for (QCheckBox* box : {chk1, chk2})
        box->setStyleSheet(QStringLiteral("QCheckBox { spacing: 3px; }"));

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
    runCommand(this, [&] {
        const std::optional<QString> fileName = m_chooser->openFile(this);
        if (!fileName)
            return;
        m_rows->clear();
        edt1->setText(folderPart(*fileName));
        // FIXME: reading the folder's thumbs.db, the first preview, the two labels and the
        // rows come with the thumbnail database.
    });
}

void TForm1::lv1Click()
{
    runCommand(this, [&] {
        if (!lv1->selectionModel()->hasSelection())
            return;
        // FIXME: previewing the selected row's entry comes with the thumbnail database.
    });
}

void TForm1::btn2Click()
{
    runCommand(this, [&] {
        if (m_rows->rowCount() == 0) {
            showWarning(this, tr("Open a thumbs.db file first..."));
            return;
        }
        // FIXME: choosing the folder (m_chooser->chooseFolder) and writing every thumbnail
        // come with the thumbnail database.
    });
}

void TForm1::btn3Click()
{
    runCommand(this, [&] { saveSelected(); });
}

void TForm1::Saveimage1Click()
{
    runCommand(this, [&] { saveSelected(); });
}

void TForm1::saveSelected()
{
    if (!lv1->selectionModel()->hasSelection()) {
        showWarning(this, tr("Select a thumbnail to save..."));
        return;
    }
    // FIXME: offering the row's name in m_chooser->saveFile and writing the preview as a
    // bitmap come with saving.
}

void TForm1::btn4Click()
{
    runCommand(this, [&] {
        Q_ASSERT(m_about);
        m_about->exec(); // how the box was closed makes no difference
    });
}

void TForm1::btn5Click()
{
    runCommand(this, [&] { close(); });
}

void TForm1::btn6Click()
{
    runCommand(this, [&] {
        edt1->clear();
        m_rows->clear();
        // Each box that was checked runs its handler and switches the preview back.
        chk1->setChecked(false);
        chk2->setChecked(false);
        img1img->clearPicture();
        lbl1->setCaption(tr("Thumbnails count:"));
        lbl2->setCaption(tr("Thumbnails maximal size:"));
    });
}

void TForm1::chk1Click()
{
    runCommand(this, [&] { img1img->setStretch(chk1->isChecked()); });
}

void TForm1::chk2Click()
{
    runCommand(this, [&] { img1img->setProportional(chk2->isChecked()); });
}

void TForm1::jvpnstncs1Rejected()
{
    // Shown before this copy hands over to the first one; the window itself never appears.
    runCommand(nullptr, [&] { showWarning(nullptr, tr("Vistrel is already running!")); });
}
