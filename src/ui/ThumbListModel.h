// The rows of the main window's list: one per thumbnail, with its number, name and size text.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <vector>

struct ThumbListRow
{
    quint32 item = 0; // the catalog number, shown unsigned
    QString name;     // as shown: control characters and reordering marks escaped
    QString sizeText;
    // Why the row's picture cannot be shown or saved as usual; empty for a sound entry.
    QString problem;
    // A row whose picture cannot be shown or saved as usual is muted; a recovered one, which has
    // a picture but is no live entry of the cache, is set apart in another way.
    enum class Look { Plain, Muted, Recovered } look = Look::Plain;
};

class ThumbListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ItemColumn, NameColumn, SizeColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // A row's tool tip, made when it is asked for: made for tens of thousands of rows at once,
    // the tips would cost nearly as much as reading the cache.
    using ToolTips = std::function<QString(int row)>;
    // Replaces every row at once: the way to fill a long list.
    void setRows(std::vector<ThumbListRow> rows, ToolTips toolTips = {});
    void clear();
    const ThumbListRow& row(int index) const { return m_rows.at(std::size_t(index)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ThumbListRow> m_rows;
    ToolTips m_toolTips;
};
