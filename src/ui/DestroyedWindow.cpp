// The watch for a main window destroyed by another X client; see DestroyedWindow.h.
#include "DestroyedWindow.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#if __has_include(<xcb/xproto.h>)
#include <xcb/xproto.h>
#define VISTREL_HAVE_XCB 1
#endif

namespace {
#ifdef VISTREL_HAVE_XCB
class DestroyNotifyFilter : public QAbstractNativeEventFilter
{
public:
    explicit DestroyNotifyFilter(QWidget& window)
        : m_window(&window)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !m_window)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by a client rather than the server.
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        // Compared with the window's id now: one Qt itself replaced (new window flags) is gone
        // by then and matches no longer. Closing as the user would leaves the loop the same way.
        if (m_window->internalWinId() != 0 && destroyed->window == m_window->internalWinId())
            QCoreApplication::exit(0);
        return false;
    }

private:
    QPointer<QWidget> m_window;
};
#endif
} // namespace

void quitWhenDestroyedByOthers(QWidget& window)
{
#ifdef VISTREL_HAVE_XCB
    // Lives as long as the application, which owns no filters: it is made once, for the run.
    static DestroyNotifyFilter filter(window);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
#else
    Q_UNUSED(window);
#endif
}
