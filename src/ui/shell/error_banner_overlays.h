#pragma once

#include "ui/view_models/banner_presentation.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <vector>

class QWidget;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class BannerView;
class TopEdgeReveal;

/// The controller's error banner where the user is: at the top of a window and of each sheet
/// opened over it (a window-modal dialog that is the window's child), so that a warning is not
/// drawn under the sheet that caused it (a file manager or browser that could not be started),
/// nor under one that opened meanwhile. Each copy comes and goes with the controller's message,
/// and its dismiss button clears the message everywhere.
///
/// The banner takes a room of its own at the top of what it lies in: the top margin of the
/// window's layout grows by the banner's height as it enters, so the content moves down (and a
/// window that fits its content grows) instead of being covered; no control and no line of a
/// message lies under it. A window without a layout gets the banner over its top.
///
/// A sheet that shows the banner itself says so with kOwnErrorBannerProperty set to true.
///
/// Thread: main. The controller and the window outlive this object.
class ErrorBannerOverlays final : public QObject
{
    Q_OBJECT
public:
    /// The banner's margin from the edges of what it lies in.
    static constexpr int kMargin = 12;

    /// Whether the window itself gets the banner too, or only its sheets (a window that shows
    /// the banner in its own layout).
    enum class Window
    {
        coversWindow,
        sheetsOnly,
    };

    ErrorBannerOverlays(broadcast::BroadcasterState& state,
                        QWidget& window,
                        Window coverage,
                        QObject* parent = nullptr);

    /// The banner over `host` (the window or one of its sheets); null when it has none.
    TopEdgeReveal* bannerOver(const QWidget* host) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Overlay
    {
        QPointer<QWidget> host;
        QPointer<TopEdgeReveal> place;
        BannerView* view = nullptr;
        /// The top margin of the host's layout without the banner.
        int layoutTop = 0;
    };

    void cover(QWidget& host);
    void render();
    static void place(const Overlay& overlay);

    broadcast::BroadcasterState& m_state;
    QWidget& m_window;
    std::vector<Overlay> m_overlays;
};

} // namespace zelvor::ui
