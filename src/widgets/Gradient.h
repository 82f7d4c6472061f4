// The vertical colour run shared by our panels, buttons and labels.
#pragma once

#include <QColor>
#include <QRect>

class QPainter;

// Colours of the classic 16-colour palette that our windows are designed in.
namespace DesignColor {
inline const QColor Silver{0xC0, 0xC0, 0xC0};
inline const QColor Grey{0x80, 0x80, 0x80};
inline const QColor Black{0x00, 0x00, 0x00};
inline const QColor White{0xFF, 0xFF, 0xFF};
} // namespace DesignColor

// Fills rect from `top` at its first line to `bottom`. speedPercent is how far down the run
// reaches its end colour: 100 spreads it over the whole height, 90 leaves the last tenth solid.
void paintVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom,
                           int speedPercent = 100);
