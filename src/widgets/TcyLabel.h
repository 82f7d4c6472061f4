// A label that either lets its parent show through or paints its own vertical gradient,
// and reports clicks and the mouse entering and leaving it.
#pragma once

#include <QColor>
#include <QLabel>

class TcyLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TcyLabel(QWidget* parent = nullptr);

    // Sets the text and, while auto-size is on, fits the label to it.
    void setCaption(const QString& caption);
    void setAutoSize(bool autoSize);
    // An opaque label paints its own gradient behind the text; a transparent one does not.
    void setGradient(const QColor& top, const QColor& bottom);
    void setTransparent(bool transparent);
    bool isTransparent() const { return m_transparent; }
    void setTextColor(const QColor& colour);

signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_autoSize = true;
    bool m_transparent = true;
    QColor m_top;
    QColor m_bottom;
};
