// Waits for the next modal window while a test runs code that blocks on one, records what
// it showed and closes it the way a user would.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
};

class ModalCatcher : public QObject
{
public:
    // With no handler, message boxes are recorded and answered with their first button.
    explicit ModalCatcher(std::function<void(QWidget*)> handler = {})
        : m_handler(std::move(handler))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalCatcher::poll);
        m_timer.start(10);
    }

    QList<SeenBox> boxes;
    int modalCount = 0;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // A handler may spin an event loop of its own; one modal is handled at a time. The
        // same address may come back for the next box, so each showing counts anew.
        if (!modal || !modal->isVisible() || m_busy)
            return;
        m_busy = true;
        ++modalCount;
        if (m_handler) {
            m_handler(modal);
            m_busy = false;
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}};
            for (QAbstractButton* button : box->buttons())
                seen.buttons << box->standardButton(button);
            boxes << seen;
            box->buttons().first()->click();
        }
        m_busy = false;
    }

    std::function<void(QWidget*)> m_handler;
    QTimer m_timer;
    bool m_busy = false;
};
