// A line edit that reports a click on it, for fields that open a chooser when clicked.
#pragma once

#include <QLineEdit>

class ClickableLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
