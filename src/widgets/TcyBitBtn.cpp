// Gradient button; see TcyBitBtn.h.
#include "TcyBitBtn.h"

#include "Gradient.h"

#include <QPainter>

// Paints a push button entirely by itself, from the gradient up to the focus frame, and leaves
// clicking, checking and focus to QPushButton. The constructor puts white into the palette as the
// button text colour, and painting reads it back from there, so a later palette change shows. The
// gradient setter stores its values and asks for a repaint.
TcyBitBtn::TcyBitBtn(QWidget* parent)
    : QPushButton(parent)
    , m_top(DesignColor::Silver)
    , m_bottom(DesignColor::Black)
{
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, DesignColor::White);
    setPalette(colours);
}

void TcyBitBtn::setGradient(const QColor& top, const QColor& bottom, int speedPercent)
{
    m_top = top;
    m_bottom = bottom;
    m_speedPercent = speedPercent;
    update();
}

void TcyBitBtn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    const bool pressed = isDown() || isChecked();
    // A pressed button turns its run upside down, so it reads as pushed in.
    if (pressed)
        paintVerticalGradient(painter, area, m_bottom, m_top, m_speedPercent);
    else
        paintVerticalGradient(painter, area, m_top, m_bottom, m_speedPercent);
    // A white veil of 40/255, about 16%, marks the hover. It goes on before the frame and content
    // so that they keep their full colours.
    if (underMouse() && isEnabled() && !pressed)
        painter.fillRect(area, QColor(255, 255, 255, 40));

    painter.setPen(DesignColor::Black);
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height; the -1 keeps
    // its right and bottom lines inside the widget.
    painter.drawRect(area.adjusted(0, 0, -1, -1));

    const int shift = pressed ? 1 : 0;
    const QRect content = area.adjusted(3, 3, -3, -3).translated(shift, shift);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    // A picture without text is centred in the whole content area; with text it keeps to the left.
    if (!icon().isNull() && text().isEmpty()) {
        icon().paint(&painter, content, Qt::AlignCenter, mode);
    } else {
        QRect textArea = content;
        if (!icon().isNull()) {
            const QRect iconArea(content.left(), content.top(), iconSize().width(), content.height());
            icon().paint(&painter, iconArea, Qt::AlignCenter, mode);
            // QRect::right() is the last column inside, so 4 leaves three free: an icon over
            // columns 3 to 18 puts the text at 22.
            textArea.setLeft(iconArea.right() + 4);
        }
        painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : DesignColor::Grey);
        painter.setFont(font());
        painter.drawText(textArea, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }

    if (hasFocus()) {
        QPen dotted(DesignColor::White, 1, Qt::DotLine);
        painter.setPen(dotted);
        painter.drawRect(area.adjusted(2, 2, -3, -3));
    }
}
