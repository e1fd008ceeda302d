#pragma once

#include "model/connection_status.h"
#include "model/stream_config.h"
#include "ui/view_models/level_meter_presentation.h"
#include "ui/view_models/stream_control_presentation.h"
#include "ui/view_models/theme_color.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class DestinationListObserver;

// The tray's panel: whether the application is live and for how long, the codec, bitrate and
// listeners, each enabled destination's status when there are several, compact left and right
// level meters, what is on air, the start/stop button and the microphone switch, and at the foot
// "Show Main Window" and "Quit". It lets the user watch and run a broadcast while every window is
// closed. Where the desktop's tray only shows menus, the same commands come as a menu.

namespace menu_bar_panel {

/// The panel's width: at least, ideally and at most.
inline constexpr int kMinimumWidth = 280;
inline constexpr int kIdealWidth = 300;
inline constexpr int kMaximumWidth = 380;

inline constexpr char16_t kCodecSymbol[] = u"waveform";
inline constexpr char16_t kBitrateSymbol[] = u"arrow.up.circle";
inline constexpr char16_t kListenerSymbol[] = u"person.2.fill";

inline constexpr char16_t kMicrophoneText[] = u"Microphone";
inline constexpr char16_t kMicrophoneHelp[] = u"Mix microphone audio into the broadcast";

inline constexpr char16_t kShowMainWindowText[] = u"Show Main Window";
inline constexpr char16_t kShowMainWindowSymbol[] = u"macwindow";
inline constexpr char16_t kShowMainWindowHelp[] = u"Open the main broadcaster window";
inline constexpr char16_t kQuitText[] = u"Quit";
inline constexpr char16_t kQuitSymbol[] = u"power";
inline constexpr char16_t kQuitHelp[] = u"Quit Zelvor Broadcaster";

} // namespace menu_bar_panel

/// What the panel is built from: the controller's values at this moment.
struct MenuBarPanelInputs
{
    /// Whether live, whether a start is possible, the overall status, the enabled destinations
    /// with their own status, the listeners and the running time.
    StreamControlInputs stream;
    /// Of the first destination in the list, enabled or not (the defaults for an empty list).
    model::StreamConfig::ContentType contentType = model::StreamConfig::ContentType::opus;
    std::int64_t bitrate = 128000;
    float leftLevel = -160.0F;
    float rightLevel = -160.0F;
    QString title;
    QString artist;
    bool micEnabled = false;
};

/// The controller's values now, each destination's run-time status included (it changes without
/// telling anyone).
MenuBarPanelInputs menuBarPanelInputs(const broadcast::BroadcasterState& state);

/// One enabled destination's row while live.
struct MenuBarDestinationRow
{
    QUuid id;
    QString name;
    ThemeColor dotColour = ThemeColor::grey;
    QString statusText;

    friend bool operator==(const MenuBarDestinationRow&, const MenuBarDestinationRow&) = default;
};

/// One compact meter bar: "L" or "R", the bar's share of the track, the read-out and its colour.
struct CompactMeterBar
{
    QString label;
    double fraction = 0.0;
    QString readout;
    ThemeColor readoutColour = ThemeColor::secondaryLabel;

    friend bool operator==(const CompactMeterBar&, const CompactMeterBar&) = default;
};

struct MenuBarPanelPresentation
{
    // Header.
    /// As every status dot, except that a broadcast that is live but disconnected shows yellow.
    ThemeColor headerDotColour = ThemeColor::grey;
    /// A soft glow in the dot's colour around it, while live.
    bool headerGlow = false;
    /// "Live" or "Idle".
    QString headerTitle;
    ThemeColor headerTitleColour = ThemeColor::secondaryLabel;
    QString headerAccessibleLabel;
    /// The running time, in a red capsule, while live.
    std::optional<QString> durationBadge;

    // Stream information, while live.
    bool showsStreamInfo = false;
    /// "Opus (Ogg)", "MP3" or "AAC (ADTS)".
    QString codecText;
    /// "128 kbps".
    QString bitrateText;
    QString listenerText;
    /// One per enabled destination, in list order, only when there are two or more.
    std::vector<MenuBarDestinationRow> destinations;

    // Compact meters, always.
    std::array<CompactMeterBar, 2> meters;
    /// "Audio levels: Left -12.3 dB, Right -inf dB": both bars read as one.
    QString metersAccessibleLabel;

    // On air, while live and when there is a title or an artist; each line only when not empty.
    bool showsOnAir = false;
    std::optional<QString> title;
    std::optional<QString> artist;

    // Controls.
    BroadcastButtonPresentation button;
    bool micEnabled = false;
    /// "mic.fill" while the microphone is on, "mic.slash" while it is off.
    QString micSymbol;

    friend bool operator==(const MenuBarPanelPresentation&,
                           const MenuBarPanelPresentation&) = default;
};

MenuBarPanelPresentation presentMenuBarPanel(const MenuBarPanelInputs& in);

/// The commands of the menu that stands in for the panel where the tray only shows menus.
enum class TrayMenuCommand
{
    /// A line that only says whether the application is live, and for how long.
    status,
    broadcast,
    microphone,
    showMainWindow,
    quit,
};

struct TrayMenuItem
{
    TrayMenuCommand command = TrayMenuCommand::status;
    QString title;
    QString iconSymbol;
    bool enabled = true;
    /// A switch: shown with a check mark while `checked`.
    bool checkable = false;
    bool checked = false;
    QString help;
    /// A separator line goes above this item.
    bool separatorBefore = false;

    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

/// The panel's commands as menu items, with the panel's titles and enable rules.
std::vector<TrayMenuItem> presentTrayMenu(const MenuBarPanelPresentation& panel);

/// Where the panel goes on the screen: beside the tray icon (`iconGeometry`; an empty rectangle
/// when the tray does not say where the icon is, and then beside `cursor`), below it when the icon
/// is in the upper half of the screen's free area `available` and above it otherwise, centred on
/// it, and moved as little as needed to lie wholly inside `available`.
QRect trayPanelGeometry(const QRect& iconGeometry,
                        const QPoint& cursor,
                        const QSize& panel,
                        const QRect& available);

/// The panel without its widgets: reads the controller into the panel's inputs and runs the
/// panel's actions through the controller. It holds no state of its own; the windows it asks for
/// are the application's to open.
///
/// Thread: main.
class MenuBarPanelViewModel final : public QObject
{
    Q_OBJECT
public:
    /// `state` outlives the view model.
    explicit MenuBarPanelViewModel(broadcast::BroadcasterState& state, QObject* parent = nullptr);

    MenuBarPanelInputs inputs() const;
    MenuBarPanelPresentation presentation() const { return presentMenuBarPanel(inputs()); }

    /// The start/stop button: stops a live broadcast; otherwise starts one when a start is
    /// possible, else does nothing.
    void pressBroadcastButton();
    void setMicEnabled(bool enabled);
    /// "Show Main Window": asks for the main window (mainWindowRequested), also when it is open.
    void showMainWindow();
    /// "Quit": asks the application to end (quitRequested), which stops a live broadcast first.
    void quit();

Q_SIGNALS:
    /// Something the panel shows other than the levels may have changed.
    void changed();
    /// The levels changed (15 times a second while live). A destination's status changes without
    /// a signal of its own, so a panel that shows destination rows reads them again then.
    void levelsChanged();
    void mainWindowRequested();
    void quitRequested();

private:
    broadcast::BroadcasterState& m_state;
    DestinationListObserver* m_destinations;
};

} // namespace zelvor::ui
