// A line edit that reports clicks; see ClickableLineEdit.h.
#include "ClickableLineEdit.h"

#include <QMouseEvent>

void ClickableLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QLineEdit::mouseReleaseEvent(event);
    // Only a press and release inside the field counts, as for a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
