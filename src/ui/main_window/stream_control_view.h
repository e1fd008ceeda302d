#pragma once

#include "ui/view_models/stream_control_presentation.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class BroadcastButton;
class BusyIndicator;
class Card;
class DestinationStatusRowView;
class ElidedLabel;
class FailingDestinationRowView;
class StatusDot;

/// The panel that starts and stops the broadcast: the start/stop button; while the broadcast's
/// overall status is reconnecting, a yellow banner with the countdown to the next attempt, the
/// failing destinations and "Retry Now" and "Cancel"; and while live, a row per enabled
/// destination and a summary row (overall status, listeners, running time).
///
/// It shows what presentStreamControl() makes of the controller and calls the controller's
/// operations from its buttons. Each burst of the controller's change signals leads to one
/// refresh after the burst. A destination's status, listeners and last error change without a
/// signal of their own, so every refresh reads them anew; while live the running time changes
/// every second, so they are never more than a second old.
///
/// Thread: main. The controller outlives the view.
class StreamControlView final : public QWidget
{
    Q_OBJECT
public:
    explicit StreamControlView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);
    ~StreamControlView() override;

    StreamControlView(const StreamControlView&) = delete;
    StreamControlView& operator=(const StreamControlView&) = delete;

    /// What the panel shows now.
    const StreamControlPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeBanner();
    QWidget* makeDestinationList();
    QWidget* makeStatusRow();

    void scheduleRefresh();
    void refresh();
    void showBanner(const ReconnectionBannerPresentation& banner);
    void showDestinations(const std::vector<DestinationStatusRow>& rows);
    void showStatus(const StreamStatusRow& status);
    void applyColours();

    broadcast::BroadcasterState& m_state;
    StreamControlPresentation m_shown;
    bool m_refreshQueued = false;

    BroadcastButton* m_button = nullptr;

    QWidget* m_banner = nullptr;
    BusyIndicator* m_busy = nullptr;
    QLabel* m_bannerTitle = nullptr;
    QLabel* m_countdown = nullptr;
    Card* m_failingBox = nullptr;
    QVBoxLayout* m_failingRows = nullptr;
    std::vector<FailingDestinationRowView*> m_failing;
    QPushButton* m_retry = nullptr;
    QPushButton* m_cancel = nullptr;

    Card* m_destinationList = nullptr;
    QVBoxLayout* m_destinationRows = nullptr;
    std::vector<DestinationStatusRowView*> m_destinations;

    QWidget* m_statusRow = nullptr;
    StatusDot* m_statusDot = nullptr;
    QLabel* m_statusText = nullptr;
    QWidget* m_listenerItem = nullptr;
    QLabel* m_listenerIcon = nullptr;
    QLabel* m_listenerCount = nullptr;
    QWidget* m_durationItem = nullptr;
    QLabel* m_durationIcon = nullptr;
    QLabel* m_duration = nullptr;
};

} // namespace zelvor::ui
