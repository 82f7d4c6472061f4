// Gradient panel; see TCyPanel.h.
#include "TCyPanel.h"

#include "Gradient.h"

#include <QPainter>

namespace {
// A single border is the sunken two-pixel edge of a classic client area; the bevel is one
// raised pixel inside it.
constexpr int SingleBorderWidth = 2;
constexpr int BevelWidth = 1;
} // namespace

// The layout must exist before updateLayoutMargins() uses it. The border style is still None at
// this point, so the first inset is 0 + 1 = 1 pixel.
TCyPanel::TCyPanel(QWidget* parent)
    : QWidget(parent)
    , m_top(DesignColor::Silver)
    , m_bottom(DesignColor::Grey)
    , m_layout(new AlignLayout(this))
{
    updateLayoutMargins();
}

void TCyPanel::setCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void TCyPanel::setBorderStyle(BorderStyle style)
{
    m_borderStyle = style;
    // Docked children move inward or outward with the new margins. A child put by placeControl()
    // keeps the geometry it was given under the old border.
    updateLayoutMargins();
    update();
}

void TCyPanel::setGradient(const QColor& top, const QColor& bottom)
{
    m_top = top;
    m_bottom = bottom;
    update();
}

int TCyPanel::borderWidth() const
{
    return m_borderStyle == BorderStyle::Single ? SingleBorderWidth : 0;
}

QPoint TCyPanel::clientOrigin() const
{
    return QPoint(borderWidth(), borderWidth());
}

void TCyPanel::placeControl(QWidget* control, const QRect& rectInClient)
{
    // setGeometry() takes coordinates in the parent's system, so the offset is right only for a
    // direct child.
    Q_ASSERT(control->parentWidget() == this);
    control->setGeometry(rectInClient.translated(clientOrigin()));
}

void TCyPanel::alignControl(QWidget* control, Align edge, int extent, AlignMargins margins)
{
    m_layout->addControl(control, edge, extent, margins);
}

void TCyPanel::updateLayoutMargins()
{
    // Docked children clear the bevel as well as the border: 2 + 1 = 3 pixels with a Single
    // border, 1 without. clientOrigin() counts the border alone.
    const int inset = borderWidth() + BevelWidth;
    m_layout->setContentsMargins(inset, inset, inset, inset);
}

void TCyPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect area = rect();
    // The bottom and right lines come last, so the top-right and bottom-left corners take the
    // bottomRight colour.
    const auto drawEdge = [&painter](const QRect& box, const QColor& topLeft, const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(box.topLeft(), box.topRight());
        painter.drawLine(box.topLeft(), box.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(box.bottomLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomRight());
    };
    if (m_borderStyle == BorderStyle::Single) {
        // Sunken, two lines deep: shadow on the top and left, light on the bottom and right.
        drawEdge(area, DesignColor::Grey, DesignColor::White);
        area.adjust(1, 1, -1, -1);
        drawEdge(area, DesignColor::Grey.darker(200), palette().color(QPalette::Button));
        // Two steps of one pixel match SingleBorderWidth: a 100 x 40 panel leaves 96 x 36 for the
        // gradient, starting at (2, 2).
        area.adjust(1, 1, -1, -1);
    }
    paintVerticalGradient(painter, area, m_top, m_bottom);

    // Drawn after the gradient, which fills this same outermost pixel of the area.
    drawEdge(area, DesignColor::White, DesignColor::Grey.darker(130));

    if (!m_caption.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, Qt::AlignCenter, m_caption);
    }
}
