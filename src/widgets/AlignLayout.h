// Places child widgets the way our windows are designed: docked to an edge or filling what is
// left, in the order top, bottom, left, right, fill, each with optional 3-pixel margins.
#pragma once

#include <QLayout>
#include <QMargins>
#include <memory>
#include <vector>

enum class Align { Top, Bottom, Left, Right, Client };
enum class AlignMargins { None, Three };

class AlignLayout : public QLayout
{
    Q_OBJECT
public:
    explicit AlignLayout(QWidget* parent = nullptr);
    ~AlignLayout() override;

    // extent: the height of a Top or Bottom control, the width of a Left or Right one; the
    // margins come on top of it. Controls on the same edge stack inwards in the order added.
    void addControl(QWidget* control, Align edge, int extent = 0, AlignMargins margins = AlignMargins::None);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry
    {
        std::unique_ptr<QLayoutItem> item;
        Align align;
        int extent;
        QMargins margins;
    };
    std::vector<Entry> m_entries;
};
