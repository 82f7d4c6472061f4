// Edge docking for our windows; see AlignLayout.h.
#include "AlignLayout.h"

#include <QWidget>

namespace {
constexpr int AlignMargin = 3;
}

AlignLayout::AlignLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

AlignLayout::~AlignLayout() = default;

void AlignLayout::addControl(QWidget* control, Align edge, int extent, AlignMargins margins)
{
    addChildWidget(control);
    const int margin = margins == AlignMargins::Three ? AlignMargin : 0;
    m_entries.push_back(
        {std::make_unique<QWidgetItem>(control), edge, extent, QMargins(margin, margin, margin, margin)});
    invalidate();
}

void AlignLayout::addItem(QLayoutItem* item)
{
    // Items added without an edge fill the space, like a plain QLayout would do.
    m_entries.push_back({std::unique_ptr<QLayoutItem>(item), Align::Client, 0, QMargins()});
}

QLayoutItem* AlignLayout::itemAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_entries[std::size_t(index)].item.get();
}

QLayoutItem* AlignLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_entries[std::size_t(index)].item.release();
    m_entries.erase(m_entries.begin() + index);
    return item;
}

int AlignLayout::count() const
{
    return int(m_entries.size());
}

// Our windows have a fixed size, so the layout asks for no room of its own.
QSize AlignLayout::sizeHint() const
{
    return QSize(0, 0);
}

QSize AlignLayout::minimumSize() const
{
    return QSize(0, 0);
}

void AlignLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QRect free = rect.marginsRemoved(contentsMargins());
    // Every top control is placed before any bottom one, and so on: a later edge only gets
    // what the earlier ones left, whatever order the controls were added in.
    for (Align edge : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client}) {
        for (const Entry& entry : m_entries) {
            if (entry.align != edge)
                continue;
            const int height = entry.extent + entry.margins.top() + entry.margins.bottom();
            const int width = entry.extent + entry.margins.left() + entry.margins.right();
            QRect slot;
            switch (edge) {
            case Align::Top:
                slot = QRect(free.left(), free.top(), free.width(), height);
                free.setTop(free.top() + height);
                break;
            case Align::Bottom:
                slot = QRect(free.left(), free.bottom() + 1 - height, free.width(), height);
                free.setBottom(free.bottom() - height);
                break;
            case Align::Left:
                slot = QRect(free.left(), free.top(), width, free.height());
                free.setLeft(free.left() + width);
                break;
            case Align::Right:
                slot = QRect(free.right() + 1 - width, free.top(), width, free.height());
                free.setRight(free.right() - width);
                break;
            case Align::Client:
                slot = free;
                break;
            }
            if (QWidget* control = entry.item->widget())
                control->setGeometry(slot.marginsRemoved(entry.margins));
            else
                entry.item->setGeometry(slot.marginsRemoved(entry.margins));
        }
    }
}
