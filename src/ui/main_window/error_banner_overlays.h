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

/// The controller's error banner where the user is: over the top of a window and of each sheet
/// opened over it (a window-modal dialog that is the window's child), so that a warning is not
/// drawn under the sheet that caused it (a file manager or browser that could not be started),
/// nor under one that opened meanwhile. Each copy comes and goes with the controller's message,
/// and its dismiss button clears the message everywhere.
///
/// A sheet that shows the banner itself says so with the kOwnErrorBanner property set to true.
///
/// Thread: main. The controller and the window outlive this object.
class ErrorBannerOverlays final : public QObject
{
    Q_OBJECT
public:
    /// The dynamic property by which a sheet shows that it has a banner of its own.
    static constexpr char kOwnErrorBanner[] = "zelvorOwnErrorBanner";
    /// The banner's margin from the edges of what it lies over.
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
    };

    void cover(QWidget& host);
    void render();
    static void place(const Overlay& overlay);

    broadcast::BroadcasterState& m_state;
    QWidget& m_window;
    std::vector<Overlay> m_overlays;
};

} // namespace zelvor::ui
