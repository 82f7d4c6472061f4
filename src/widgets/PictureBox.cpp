// Centred picture display; see PictureBox.h.
#include "PictureBox.h"

#include <QPainter>

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent)
{
}

void PictureBox::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

void PictureBox::clearPicture()
{
    m_picture = QImage();
    update();
}

void PictureBox::setStretch(bool stretch)
{
    m_stretch = stretch;
    update();
}

void PictureBox::setProportional(bool proportional)
{
    m_proportional = proportional;
    update();
}

QRect PictureBox::pictureRect(QSize picture, QSize box, bool stretch, bool proportional)
{
    qint64 width = picture.width();
    qint64 height = picture.height();
    const qint64 boxWidth = box.width();
    const qint64 boxHeight = box.height();
    const bool larger = width > boxWidth || height > boxHeight;
    if (stretch || (proportional && larger)) {
        if (proportional && width > 0 && height > 0) {
            // Whichever side runs out of room first sets the scale; products in 64 bits.
            if (width * boxHeight >= height * boxWidth) {
                height = height * boxWidth / width;
                width = boxWidth;
            } else {
                width = width * boxHeight / height;
                height = boxHeight;
            }
        } else {
            width = boxWidth;
            height = boxHeight;
        }
    }
    // A picture larger than the box gets a negative offset and is clipped evenly on both sides.
    return QRect(int((boxWidth - width) / 2), int((boxHeight - height) / 2), int(width), int(height));
}

void PictureBox::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(m_picture.size(), size(), m_stretch, m_proportional), m_picture);
}
