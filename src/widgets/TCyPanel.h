// A panel painted with a vertical gradient, a raised one-pixel bevel, an optional sunken
// border and a centred caption. Children sit at positions given inside the border.
#pragma once

#include "AlignLayout.h"

#include <QColor>
#include <QWidget>

class TCyPanel : public QWidget
{
    Q_OBJECT
public:
    enum class BorderStyle { None, Single };

    explicit TCyPanel(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }
    void setBorderStyle(BorderStyle style);
    void setGradient(const QColor& top, const QColor& bottom);

    // Where a child's position (0, 0) lies: inside the sunken border, if there is one.
    QPoint clientOrigin() const;
    // Puts a child at a position given relative to clientOrigin().
    void placeControl(QWidget* control, const QRect& rectInClient);
    // Docks a child to an edge inside the border and bevel (see AlignLayout).
    void alignControl(QWidget* control, Align edge, int extent = 0,
                      AlignMargins margins = AlignMargins::None);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int borderWidth() const;
    void updateLayoutMargins();

    QString m_caption;
    BorderStyle m_borderStyle = BorderStyle::None;
    QColor m_top = QColor(0xC0, 0xC0, 0xC0);
    QColor m_bottom = QColor(0x80, 0x80, 0x80);
    AlignLayout* m_layout;
};
