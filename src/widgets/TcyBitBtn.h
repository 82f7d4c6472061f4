// A push button painted with a vertical gradient, white caption text and an optional picture.
#pragma once

#include <QColor>
#include <QPushButton>

class TcyBitBtn : public QPushButton
{
    Q_OBJECT
public:
    explicit TcyBitBtn(QWidget* parent = nullptr);

    // speedPercent: how far down the button the run reaches its bottom colour.
    void setGradient(const QColor& top, const QColor& bottom, int speedPercent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_top;
    QColor m_bottom;
    int m_speedPercent = 90;
};
