// The About box; see About.h.
#include "About.h"

#include "AlignLayout.h"
#include "Application.h"
#include "ErrorDisplay.h"
#include "Gradient.h"
#include "Jpeg.h"
#include "PictureBox.h"
#include "TCyPanel.h"
#include "TcyBitBtn.h"
#include "TcyLabel.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace {
constexpr QSize ClientSize(186, 211);
constexpr int TextLineHeight = 13;
// What a text line loses of the box's width: the panel's bevel and its margins, both sides.
constexpr int TextLineInset = 2 * (1 + 3);

QImage logo()
{
    QFile file(QStringLiteral(":/logo.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    TJPEGImage picture;
    picture.LoadFromBytes(file.readAll());
    return picture.ToBitmap();
}
} // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(tr("About Vistrel 1.0"));
    // A tool window: small caption bar, no minimise or maximise.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(applicationFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    auto* layout = new AlignLayout(this);
    cypnl1 = new TCyPanel(this);
    cypnl1->setObjectName(QStringLiteral("cypnl1"));
    layout->addControl(cypnl1, Align::Client);

    img = new PictureBox(cypnl1);
    img->setObjectName(QStringLiteral("img"));
    img->setStretch(true);
    img->setProportional(true);
    // The logo is built in; a logo that cannot be shown leaves the box empty rather than
    // keeping the About box from opening.
    runCommand(this, [&] { img->setPicture(logo()); });

    cypnl2 = new TCyPanel(cypnl1);
    cypnl2->setObjectName(QStringLiteral("cypnl2"));
    cypnl1->alignControl(cypnl2, Align::Bottom, 38);

    const auto textLine = [this](const char* name, const QString& text) {
        auto* label = new TcyLabel(cypnl1);
        label->setObjectName(QString::fromLatin1(name));
        label->setAutoSize(false);
        label->setTransparent(false);
        label->setGradient(DesignColor::Grey, DesignColor::Black);
        label->setTextColor(DesignColor::White);
        label->setAlignment(Qt::AlignCenter);
        label->setText(text);
        return label;
    };
    lbl1 = textLine("lbl1", MakerAddress);
    lbl1->setToolTip(MakerAddress);
    lbl3 = textLine("lbl3", tr("Made by the Vistrel developers"));
    lbl2 = textLine("lbl2", tr("A Free Vistrel"));
    // The lines span the box, so a text wider than they are widens the box, and a taller font
    // makes each line and the box taller; the lines stack up from the bottom and keep clear of
    // the logo. Logo and button stay centred.
    QSize line(ClientSize.width() - TextLineInset, TextLineHeight);
    for (TcyLabel* label : {lbl1, lbl3, lbl2})
        line = captionFit(label, line);
    // Added bottom first: the link sits right above the button panel, the description on top.
    for (TcyLabel* label : {lbl1, lbl3, lbl2})
        cypnl1->alignControl(label, Align::Bottom, line.height(), AlignMargins::Three);
    const QSize grown(line.width() + TextLineInset - ClientSize.width(),
                      3 * (line.height() - TextLineHeight));
    // Fixed: the lines stack from the bottom, and a box made smaller lays them over the logo.
    setFixedSize(ClientSize + grown);
    cypnl1->placeControl(img, QRect(41 + grown.width() / 2, 9, 105, 105));

    btn1 = new TcyBitBtn(cypnl2);
    btn1->setObjectName(QStringLiteral("btn1"));
    btn1->setText(tr("Ok"));
    btn1->setGradient(DesignColor::Grey, DesignColor::Black, 90);
    const QSize okSize = captionFit(btn1, QSize(75, 25));
    cypnl2->placeControl(btn1, QRect(QPoint(55 + (grown.width() - okSize.width() + 75) / 2, 8), okSize));

    connect(btn1, &TcyBitBtn::clicked, this, &TForm2::accept);
    connect(lbl1, &TcyLabel::clicked, this, &TForm2::lbl1Click);
    connect(lbl1, &TcyLabel::mouseEntered, this, &TForm2::lbl1MouseEnter);
    connect(lbl1, &TcyLabel::mouseLeft, this, &TForm2::lbl1MouseLeave);
}

void TForm2::lbl1Click()
{
    runCommand(this, [&] {
        // The address lives in the label's hint, so any link label can share this handler.
        if (auto* label = qobject_cast<TcyLabel*>(sender()))
            QDesktopServices::openUrl(QUrl(label->toolTip()));
    });
}

void TForm2::lbl1MouseEnter()
{
    lbl1->setCursor(Qt::PointingHandCursor);
}

void TForm2::lbl1MouseLeave()
{
    lbl1->unsetCursor();
}
