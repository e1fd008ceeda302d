#pragma once

#include "ui/view_models/banner_presentation.h"

#include <QMargins>
#include <QWidget>

class QLabel;

namespace zelvor::ui {

class DismissButton;
class ElidedLabel;
class TopEdgeReveal;

/// One banner, as every window shows it: white icon and text on a rounded fill of the banner's
/// colour, and a dismiss button when the banner has one. It shows what its presentation says and
/// reports the dismiss button (inside the dismiss motion, so that the banner leaves faster than
/// when its state clears it); read out as one element with the banner's label.
///
/// Thread: main.
class BannerView final : public QWidget
{
    Q_OBJECT
public:
    explicit BannerView(QWidget* parent = nullptr);

    void setPresentation(const BannerPresentation& banner);

Q_SIGNALS:
    /// The dismiss button; what is connected runs inside MotionScope(motion::kDismiss).
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void renderIcons();

    BannerPresentation m_banner;
    QLabel* m_icon;
    ElidedLabel* m_text;
    QLabel* m_detail;
    DismissButton* m_dismiss;
};

/// The dynamic property by which a window or sheet says that it shows the error banner itself
/// (ErrorBannerOverlays leaves it alone).
inline constexpr char kOwnErrorBannerProperty[] = "zelvorOwnErrorBanner";

/// A banner in a room of its own: `banner` on the window's background within `margins`, held by
/// `room`, which enters from the top edge and takes its height from what stands below it (see
/// TopEdgeReveal), so that it covers nothing.
struct BannerRoom
{
    TopEdgeReveal* room = nullptr;
    BannerView* banner = nullptr;
};

/// Makes a banner's room as a child of `parent`, not yet revealed; its owner places it in a
/// column (or, for a window's layout it cannot enter, over a margin of the layout's that it
/// grows by the room's height).
BannerRoom makeBannerRoom(QWidget* parent, const QMargins& margins = {});

} // namespace zelvor::ui
