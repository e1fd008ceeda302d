#include "ui/main_window/error_banner_overlays.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/animation.h"
#include "ui/kit/top_edge_reveal.h"
#include "ui/kit/widget_building.h"
#include "ui/main_window/banner_view.h"

#include <QChildEvent>
#include <QDialog>
#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace zelvor::ui {

ErrorBannerOverlays::ErrorBannerOverlays(broadcast::BroadcasterState& state,
                                         QWidget& window,
                                         Window coverage,
                                         QObject* parent)
    : QObject(parent), m_state(state), m_window(window)
{
    // Sheets are polished as they are first shown, with their parent told.
    m_window.installEventFilter(this);
    connect(&m_state,
            &broadcast::BroadcasterState::lastErrorChanged,
            this,
            &ErrorBannerOverlays::render);
    connect(&m_state,
            &broadcast::BroadcasterState::lastErrorSeverityChanged,
            this,
            &ErrorBannerOverlays::render);
    if (coverage == Window::coversWindow) {
        cover(m_window);
    }
}

TopEdgeReveal* ErrorBannerOverlays::bannerOver(const QWidget* host) const
{
    const auto found =
        std::find_if(m_overlays.begin(), m_overlays.end(), [host](const Overlay& overlay) {
            return overlay.host.data() == host;
        });
    return found == m_overlays.end() ? nullptr : found->place.data();
}

bool ErrorBannerOverlays::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::ChildPolished) {
        auto* sheet = qobject_cast<QDialog*>(static_cast<QChildEvent*>(event)->child());
        if (sheet != nullptr && sheet->isWindow() && !sheet->property(kOwnErrorBanner).toBool() &&
            bannerOver(sheet) == nullptr) {
            cover(*sheet);
        }
    } else if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
        for (const Overlay& overlay : m_overlays) {
            if (overlay.host.data() == watched && overlay.place) {
                place(overlay);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void ErrorBannerOverlays::cover(QWidget& host)
{
    // On the window's background, as in the main window, not on whatever lies beneath.
    auto* backing = new QWidget(&host);
    backing->setBackgroundRole(QPalette::Window);
    backing->setAutoFillBackground(true);
    auto* view = new BannerView(backing);
    makeColumn(backing, 0)->addWidget(view);
    // A banner leaves faster after its dismiss button than when the controller clears it.
    connect(view, &BannerView::dismissRequested, this, [this] {
        const MotionScope dismissing(motion::kDismiss);
        m_state.dismissError();
    });
    // Over the content rather than in its layout: what lies beneath keeps its room.
    auto* reveal = new TopEdgeReveal(backing, motion::kBannerTransition, &host);
    host.installEventFilter(this);
    m_overlays.push_back({&host, reveal, view});
    render();
}

void ErrorBannerOverlays::render()
{
    // A sheet that has closed takes its banner with it.
    std::erase_if(m_overlays, [](const Overlay& overlay) { return overlay.place.isNull(); });
    const std::optional<QString> message = m_state.lastError();
    for (const Overlay& overlay : m_overlays) {
        // A banner that comes shows what it says from its first frame; one that leaves keeps
        // what it said until it has gone.
        if (message) {
            overlay.view->setPresentation(presentErrorBanner(message, m_state.lastErrorSeverity()));
            place(overlay);
            overlay.place->raise();
        }
        overlay.place->setRevealed(message.has_value());
    }
}

void ErrorBannerOverlays::place(const Overlay& overlay)
{
    const int width = overlay.host->width() - 2 * kMargin;
    overlay.place->setGeometry(kMargin, kMargin, width, overlay.place->heightForWidth(width));
}

} // namespace zelvor::ui
