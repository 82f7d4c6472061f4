// The main window's list rows; see ThumbListModel.h.
#include "ThumbListModel.h"

#include <QColor>
#include <QFont>

namespace {
// Dark enough to read on the list's silver, light enough to stand apart from black.
const QColor MutedText(0x60, 0x60, 0x60);
// A dark blue, in italics: as readable as black, and unlike the muted grey.
const QColor RecoveredText(0x10, 0x30, 0x90);
} // namespace

// Rows and tips are exchanged inside one model reset, so a view does not ask for a tip that
// belongs to the previous rows. Leaving out `toolTips` makes each row's problem text its tip.
void ThumbListModel::setRows(std::vector<ThumbListRow> rows, ToolTips toolTips)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_toolTips = std::move(toolTips);
    endResetModel();
}

void ThumbListModel::clear()
{
    // This also drops the tool tip function, and with it whatever it captured.
    setRows({});
}

int ThumbListModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent, which is a cell, has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ThumbListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ThumbListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ThumbListRow& shown = m_rows[std::size_t(index.row())];
    if (role == Qt::ToolTipRole) {
        // The column plays no part, so the tip is the same across the whole row. An empty one
        // becomes an invalid QVariant, meaning no tip.
        const QString tip = m_toolTips ? m_toolTips(index.row()) : shown.problem;
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    if (role == Qt::ForegroundRole) {
        switch (shown.look) {
        case ThumbListRow::Look::Plain:
            // An invalid value leaves the colour to the view's palette.
            return {};
        case ThumbListRow::Look::Muted:
            return MutedText;
        case ThumbListRow::Look::Recovered:
            return RecoveredText;
        }
        return {};
    }
    if (role == Qt::FontRole) {
        if (shown.look != ThumbListRow::Look::Recovered)
            return {};
        QFont italic;
        italic.setItalic(true);
        return italic;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ItemColumn:
        // Given as text, so that the view's delegate does not format it by locale: 12345 is not
        // shown with a digit separator.
        return QString::number(shown.item);
    case NameColumn:
        return shown.name;
    case SizeColumn:
        return shown.sizeText;
    default:
        return {};
    }
}

QVariant ThumbListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Rows get no header text; the item number has a column of its own.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ItemColumn:
        return tr("Item");
    case NameColumn:
        return tr("Name");
    case SizeColumn:
        return tr("Size");
    default:
        return {};
    }
}
