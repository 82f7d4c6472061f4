// The vertical colour run shared by our panels, buttons and labels.
#include "Gradient.h"

#include <QLinearGradient>
#include <QPainter>

void paintVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom,
                           int speedPercent)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(qBound(1, speedPercent, 100) / 100.0, bottom);
    gradient.setColorAt(1.0, bottom);
    painter.fillRect(rect, gradient);
}
