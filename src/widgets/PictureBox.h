// Shows one picture centred in the box: at its own size, shrunk to fit, stretched, or scaled
// to fit with its proportions kept. With no picture it paints nothing, so its parent shows.
#pragma once

#include <QImage>
#include <QWidget>

class PictureBox : public QWidget
{
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    void clearPicture();

    void setStretch(bool stretch);
    bool stretch() const { return m_stretch; }
    void setProportional(bool proportional);
    bool proportional() const { return m_proportional; }

    // Where a picture of the given size lands in a box of the given size. Stretch fills the
    // box; proportional alone only shrinks a picture larger than the box; both scale to the
    // largest size that fits. Scaled sizes are truncated to whole pixels.
    static QRect pictureRect(QSize picture, QSize box, bool stretch, bool proportional);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    bool m_stretch = false;
    bool m_proportional = false;
};
