#include "ui/shell/error_banner_overlays.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/banner_view.h"
#include "ui/kit/top_edge_reveal.h"

#include <QChildEvent>
#include <QDialog>
#include <QEvent>
#include <QLayout>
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
        if (sheet != nullptr && sheet->isWindow() &&
            !sheet->property(kOwnErrorBannerProperty).toBool() && bannerOver(sheet) == nullptr) {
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
    const BannerRoom made = makeBannerRoom(&host);
    connect(made.banner,
            &BannerView::dismissRequested,
            &m_state,
            &broadcast::BroadcasterState::dismissError);
    host.installEventFilter(this);
    const int layoutTop = host.layout() != nullptr ? host.layout()->contentsMargins().top() : 0;
    m_overlays.push_back({&host, made.room, made.banner, layoutTop});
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
    const int height = overlay.place->heightForWidth(width);
    overlay.place->setGeometry(kMargin, kMargin, width, height);
    // The room it takes: the layout's content starts below it, as far below as the banner
    // keeps from the top, so the banner sits centred in the room it made.
    if (QLayout* layout = overlay.host->layout()) {
        QMargins margins = layout->contentsMargins();
        const int room =
            height > 0 ? kMargin + height + std::max(0, kMargin - overlay.layoutTop) : 0;
        margins.setTop(overlay.layoutTop + room);
        layout->setContentsMargins(margins);
    }
}

} // namespace zelvor::ui
