#pragma once

#include "ui/view_models/status_bar_presentation.h"

#include <QWidget>

class QLabel;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class CodecBadge;
class StatusDot;

/// The main window's one-line status strip: a dot with the connection state; while live the
/// recording mark, the listeners, the bitrate and the network interface; and a badge with the
/// codecs in use, cut at its end when the line is too narrow. It shows what presentStatusBar()
/// makes of the controller, its stream-health model and its network monitor, and writes to none
/// of them.
///
/// Each burst of change signals leads to one refresh, after the burst.
///
/// Thread: main. The controller outlives the view.
class StatusBarView final : public QWidget
{
    Q_OBJECT
public:
    explicit StatusBarView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);

    /// What the strip shows now.
    const StatusBarPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The widgets of one item: an optional symbol and a text, read out as one.
    struct Item
    {
        QWidget* box = nullptr;
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
        /// The symbol drawn in `icon`.
        QString symbol;
    };

    Item makeItem(bool withIcon);
    void scheduleRefresh();
    void refresh();
    void showItem(Item& item, const std::optional<StatusBarItem>& shown);
    void renderIcon(const Item& item);
    void applyColours();

    broadcast::BroadcasterState& m_state;
    StatusBarPresentation m_shown;
    bool m_refreshQueued = false;

    QWidget* m_status = nullptr;
    StatusDot* m_statusDot = nullptr;
    QLabel* m_statusText = nullptr;
    QWidget* m_recording = nullptr;
    QLabel* m_recordingText = nullptr;
    Item m_listeners;
    Item m_bitrate;
    Item m_network;
    CodecBadge* m_codecs = nullptr;
};

} // namespace zelvor::ui
