// Gradient label; see TcyLabel.h.
#include "TcyLabel.h"

#include "Gradient.h"

#include <QMouseEvent>
#include <QPainter>

// Adds a gradient background, automatic sizing and mouse signals to QLabel, which still draws the
// text. The setters store state and repaint or resize, and each event handler calls QLabel's own
// version as well.
TcyLabel::TcyLabel(QWidget* parent)
    : QLabel(parent)
    , m_top(DesignColor::Grey)
    , m_bottom(DesignColor::Black)
{
}

void TcyLabel::setCaption(const QString& caption)
{
    setText(caption);
    // The text is set first because sizeHint() is worked out from it.
    if (m_autoSize)
        resize(sizeHint());
}

void TcyLabel::setAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    if (m_autoSize)
        resize(sizeHint());
}

void TcyLabel::setGradient(const QColor& top, const QColor& bottom)
{
    m_top = top;
    m_bottom = bottom;
    update();
}

void TcyLabel::setTransparent(bool transparent)
{
    m_transparent = transparent;
    update();
}

void TcyLabel::setTextColor(const QColor& colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
}

void TcyLabel::paintEvent(QPaintEvent* event)
{
    // This painter must end with the block, before QLabel::paintEvent() opens its own: a widget
    // takes one active painter at a time.
    if (!m_transparent) {
        QPainter painter(this);
        paintVerticalGradient(painter, rect(), m_top, m_bottom);
    }
    QLabel::paintEvent(event);
}

void TcyLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The label pressed also gets the release when the mouse has since moved off it, so dragging
    // away before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void TcyLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    emit mouseEntered();
}

void TcyLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    emit mouseLeft();
}
