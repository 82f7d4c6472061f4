// A list in report style: columns with headers, grid lines, whole-row selection, no editing.
// Its columns share the visible width equally, the first taking what the division leaves
// over, and none gets narrower than its minimum.
#pragma once

#include <QList>
#include <QTreeView>

class ReportView : public QTreeView
{
    Q_OBJECT
public:
    explicit ReportView(QWidget* parent = nullptr);

    void setColumnMinimums(const QList<int>& minimumWidths);
    void setModel(QAbstractItemModel* model) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    void fitColumns();

    QList<int> m_minimumWidths;
    int m_fittedWidth = -1;
};
