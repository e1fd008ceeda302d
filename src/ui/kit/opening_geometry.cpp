#include "ui/kit/opening_geometry.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace zelvor::ui {

namespace {

QMargins frameMarginsOf(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(),
            inner.top() - frame.top(),
            frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

/// The frame the window manager is likely to draw round `window`: that of another of the
/// application's windows on the screen, none while there is none.
QMargins likelyFrameMargins(const QWidget& window)
{
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* other : windows) {
        if (other == &window || !other->isVisible() || other->windowType() != Qt::Window) {
            continue;
        }
        const QMargins margins = frameMarginsOf(*other);
        if (!margins.isNull()) {
            return margins;
        }
    }
    return {};
}

/// The least size the window takes: its own setting, or what its layout demands.
QSize minimumSizeOf(QWidget& window)
{
    if (QLayout* layout = window.layout()) {
        layout->activate();
    }
    return window.minimumSize();
}

/// Fits `window` by openingGeometry() on its screen with frame margins `margins`.
void fit(QWidget& window, const QSize& openingSize, const QMargins& margins)
{
    const QScreen* screen = window.screen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    if (available.isEmpty()) {
        window.resize(openingSize);
        return;
    }
    window.setGeometry(openingGeometry(openingSize, minimumSizeOf(window), margins, available));
}

/// Looks once at the window's frame when the window is first on the screen, and fits the window
/// again if the frame reaches past the screen's free area. A child of the window, gone once it
/// has looked.
class FrameCheck final : public QObject
{
public:
    FrameCheck(QWidget& window, const QSize& openingSize)
        : QObject(&window), m_window(window), m_openingSize(openingSize)
    {
        m_window.installEventFilter(this);
        watchNativeWindow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show) {
            watchNativeWindow();
        } else if (watched == m_native && event->type() == QEvent::Expose && !m_queued) {
            // After what the window system sent with the exposure: the frame it put round the
            // window.
            m_queued = true;
            QMetaObject::invokeMethod(this, &FrameCheck::check, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watchNativeWindow()
    {
        QWindow* native = m_window.windowHandle();
        if (native != nullptr && native != m_native) {
            m_native = native;
            m_native->installEventFilter(this);
        }
    }

    void check()
    {
        const QScreen* screen = m_window.screen();
        const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
        if (m_window.isVisible() && !available.isEmpty() &&
            !available.contains(m_window.frameGeometry())) {
            fit(m_window, m_openingSize, frameMarginsOf(m_window));
        }
        deleteLater();
    }

    QWidget& m_window;
    const QSize m_openingSize;
    QPointer<QWindow> m_native;
    bool m_queued = false;
};

} // namespace

QRect openingGeometry(const QSize& openingSize,
                      const QSize& minimumSize,
                      const QMargins& frameMargins,
                      const QRect& available)
{
    const int frameWidth = frameMargins.left() + frameMargins.right();
    const int frameHeight = frameMargins.top() + frameMargins.bottom();
    const QSize content(std::max(std::min(openingSize.width(), available.width() - frameWidth),
                                 minimumSize.width()),
                        std::max(std::min(openingSize.height(), available.height() - frameHeight),
                                 minimumSize.height()));
    // Centred where it fits; where not, it starts at the area's left or top edge.
    const int left =
        available.left() + std::max(0, (available.width() - content.width() - frameWidth) / 2);
    const int top =
        available.top() + std::max(0, (available.height() - content.height() - frameHeight) / 2);
    return {QPoint(left + frameMargins.left(), top + frameMargins.top()), content};
}

void setOpeningGeometry(QWidget& window, const QSize& openingSize)
{
    fit(window, openingSize, likelyFrameMargins(window));
    new FrameCheck(window, openingSize);
}

} // namespace zelvor::ui
