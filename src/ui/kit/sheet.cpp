#include "ui/kit/sheet.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace zelvor::ui {

namespace {

/// Whether `window` is on the screen: shown, mapped and exposed, and so also placed by the
/// window manager, which places a window before it maps it.
bool isOnScreen(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return window.isVisible() && handle != nullptr && handle->isExposed();
}

/// Centres its sheet over the sheet's window each time the sheet is shown (after the sheet has
/// taken its size, before the window system maps it) and each time the sheet changes its size
/// while it is open. A child of the sheet, so it goes with it.
class SheetPlacer final : public QObject
{
public:
    static constexpr char kName[] = "sheetPlacer";

    explicit SheetPlacer(QDialog& sheet) : QObject(&sheet), m_sheet(sheet)
    {
        setObjectName(QString::fromLatin1(kName));
        m_sheet.installEventFilter(this);
        watchNativeWindow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A sheet that sizes itself anew once it is on the screen (a message box does at each
        // layout request, and a late notice of the window system about its first size makes
        // one) is centred again at its new size. Left alone, it would keep its top-left corner;
        // worse, Qt sends the window system the position it last heard of with the new size,
        // and while the window manager frames a new window that can be a stale one: the
        // screen's top-left corner, or where the dialog first put itself.
        if (watched == &m_sheet && event->type() == QEvent::Resize && !event->spontaneous() &&
            m_sheet.isVisible()) {
            place();
        }
        // The widget is told first, while it still sizes itself; its native window is told
        // next, just before it is mapped.
        if (event->type() == QEvent::Show) {
            if (watched == &m_sheet) {
                watchNativeWindow();
            } else if (watched == m_native) {
                place();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watchNativeWindow()
    {
        QWindow* native = m_sheet.windowHandle();
        if (native != nullptr && native != m_native) {
            m_native = native;
            m_native->installEventFilter(this);
        }
    }

    void place()
    {
        const QWidget* parent = m_sheet.parentWidget();
        const QWidget* window = parent != nullptr ? parent->window() : nullptr;
        if (window == nullptr || !window->isVisible()) {
            return;
        }
        // The sheet's frame is taken to be like its window's. Its own is not known before the
        // window manager has framed it, and for a while after it has been mapped what the window
        // system reports of it can be stale or nonsense.
        const QMargins margins = frameMargins(*window);
        const QScreen* screen = window->screen();
        const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
        const QRect frame =
            sheetFrameGeometry(window->frameGeometry(), margins, m_sheet.size(), available);
        // Placed by its content, not its frame: a window that has no frame yet would take a frame
        // position for that of its content and end up a title bar too high.
        m_sheet.setGeometry(frame.marginsRemoved(margins));
    }

    static QMargins frameMargins(const QWidget& window)
    {
        const QRect frame = window.frameGeometry();
        const QRect inner = window.geometry();
        return {inner.left() - frame.left(),
                inner.top() - frame.top(),
                frame.right() - inner.right(),
                frame.bottom() - inner.bottom()};
    }

    QDialog& m_sheet;
    QPointer<QWindow> m_native;
};

/// Holds a sheet back until its window is on the screen, then opens it and goes. A child of the
/// sheet, so it goes with it.
class PendingSheet final : public QObject
{
public:
    PendingSheet(QDialog& sheet, QWidget& window)
        : QObject(&sheet), m_sheet(&sheet), m_window(&window)
    {
        // The native window exists once the window has been shown; its exposure says when it is
        // on the screen.
        m_window->installEventFilter(this);
        watchNativeWindow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            watchNativeWindow();
        } else if (watched == m_native && event->type() == QEvent::Expose && !m_queued) {
            // After what the window system sent with the exposure has been handled: the window
            // manager's placement and the frame it put round the window.
            m_queued = true;
            QMetaObject::invokeMethod(this, &PendingSheet::openWhenOnScreen, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watchNativeWindow()
    {
        QWindow* native = m_window->windowHandle();
        if (native == nullptr || native == m_native) {
            return;
        }
        if (m_native) {
            m_native->removeEventFilter(this);
        }
        m_native = native;
        m_native->installEventFilter(this);
    }

    void openWhenOnScreen()
    {
        m_queued = false;
        if (!m_sheet || !m_window || !isOnScreen(*m_window)) {
            return;
        }
        m_window->removeEventFilter(this);
        if (m_native) {
            m_native->removeEventFilter(this);
        }
        QDialog* sheet = m_sheet;
        deleteLater();
        sheet->open();
    }

    QPointer<QDialog> m_sheet;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_native;
    bool m_queued = false;
};

} // namespace

void openSheet(QDialog& sheet)
{
    QWidget* parent = sheet.parentWidget();
    QWidget* window = parent != nullptr ? parent->window() : nullptr;
    if (window == nullptr) {
        sheet.open();
        return;
    }
    if (sheet.findChild<QObject*>(QString::fromLatin1(SheetPlacer::kName),
                                  Qt::FindDirectChildrenOnly) == nullptr) {
        new SheetPlacer(sheet);
    }
    if (isOnScreen(*window)) {
        sheet.open();
        return;
    }
    new PendingSheet(sheet, *window);
}

QRect sheetFrameGeometry(const QRect& windowFrame,
                         const QMargins& frameMargins,
                         const QSize& sheetSize,
                         const QRect& available)
{
    QRect frame(QPoint(), sheetSize.grownBy(frameMargins));
    frame.moveCenter(windowFrame.center());
    if (available.isEmpty()) {
        return frame;
    }
    // The right and bottom edges first, so that a sheet larger than the screen keeps its
    // top-left corner (and its title) on it.
    frame.moveRight(std::min(frame.right(), available.right()));
    frame.moveBottom(std::min(frame.bottom(), available.bottom()));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    return frame;
}

} // namespace zelvor::ui
