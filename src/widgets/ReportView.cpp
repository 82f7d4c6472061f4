// Report-style list; see ReportView.h.
#include "ReportView.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {
// QTreeView has no grid of its own: each cell draws its right and bottom edge.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(QColor(0xA0, 0xA0, 0xA0));
        const QRect cell = option.rect;
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());
        painter->drawLine(cell.topRight(), cell.bottomRight());
        painter->restore();
    }

    // Room below the text for the grid line: without it the line covers underscores, and
    // "a_bt45.gif" reads as "a bt45.gif".
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 4));
        return size;
    }
};
} // namespace

ReportView::ReportView(QWidget* parent)
    : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // keeps tens of thousands of rows quick to lay out
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new GridDelegate(this));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ReportView::setColumnMinimums(const QList<int>& minimumWidths)
{
    m_minimumWidths = minimumWidths;
    m_fittedWidth = -1;
    fitColumns();
}

void ReportView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    m_fittedWidth = -1;
    fitColumns();
}

void ReportView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    fitColumns();
}

// Runs when a scroll bar comes or goes, which changes the width to share.
void ReportView::updateGeometries()
{
    QTreeView::updateGeometries();
    fitColumns();
}

void ReportView::fitColumns()
{
    const int columns = header()->count();
    const int width = viewport()->width();
    if (columns == 0 || width == m_fittedWidth)
        return;
    m_fittedWidth = width; // set first: resizing a section comes back through updateGeometries()
    const int share = width / columns;
    for (int column = 0; column < columns; ++column) {
        int columnWidth = column == 0 ? width - share * (columns - 1) : share;
        if (column < m_minimumWidths.size())
            columnWidth = std::max(columnWidth, m_minimumWidths[column]);
        header()->resizeSection(column, columnWidth);
    }
}
