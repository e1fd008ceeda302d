#pragma once

#include "ui/view_models/menu_bar_panel_presentation.h"

#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QToolButton;

namespace zelvor::ui {

class Card;
class CompactMeterBarView;
class DurationBadge;
class ElidedLabel;
class GlowDot;
class BroadcastButton;
class PanelDestinationRow;
class Switch;

/// The tray's panel: a header with a status dot, "Live" or "Idle" and the running time; while
/// live the codec, bitrate and listeners and, with two or more enabled destinations, a row per
/// destination; compact left and right level meters; what is on air; the start/stop button and
/// the microphone switch; and "Show Main Window" and "Quit" at its foot.
///
/// It shows what presentMenuBarPanel() makes of the controller and runs its buttons through the
/// view model. It reads the controller only while it is shown: once when it appears, then after
/// each burst of changes, and at every level update (15 times a second while live), which also
/// brings the destinations' own status, which changes without a signal, up to date.
///
/// As a window of its own it is an ordinary widget; popUp() turns it into a frameless popup beside
/// the tray icon that closes when the user clicks elsewhere or presses Escape.
///
/// Thread: main. The view model outlives the view.
class MenuBarView final : public QWidget
{
    Q_OBJECT
public:
    explicit MenuBarView(MenuBarPanelViewModel& model, QWidget* parent = nullptr);
    ~MenuBarView() override;

    MenuBarView(const MenuBarView&) = delete;
    MenuBarView& operator=(const MenuBarView&) = delete;

    /// Shows the panel as a popup beside the tray icon at `iconGeometry` (global coordinates;
    /// empty when the tray does not say, and then beside the pointer).
    void popUp(const QRect& iconGeometry);

    /// What the panel shows now.
    const MenuBarPanelPresentation& presentation() const { return m_shown; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeBody();
    QWidget* makeStreamInfo(QWidget* parent);
    QWidget* makeMeters(QWidget* parent);
    QWidget* makeOnAir(QWidget* parent);
    QWidget* makeControls(QWidget* parent);
    QWidget* makeFooter();

    void scheduleRefresh();
    void refresh();
    void refreshLevels();
    /// A popup takes the size its content asks for.
    void fitContent();
    void showDestinations(const std::vector<MenuBarDestinationRow>& rows);
    void applyColours();

    MenuBarPanelViewModel& m_model;
    MenuBarPanelPresentation m_shown;
    bool m_refreshQueued = false;
    /// The popup sits above the tray icon, so it grows and shrinks at its top.
    bool m_growsUpward = false;

    GlowDot* m_headerDot = nullptr;
    QLabel* m_headerTitle = nullptr;
    DurationBadge* m_duration = nullptr;

    QWidget* m_streamInfo = nullptr;
    QLabel* m_codecIcon = nullptr;
    QLabel* m_codec = nullptr;
    QLabel* m_bitrateIcon = nullptr;
    QLabel* m_bitrate = nullptr;
    QLabel* m_listenerIcon = nullptr;
    QLabel* m_listeners = nullptr;
    QWidget* m_destinationList = nullptr;
    std::vector<PanelDestinationRow*> m_destinations;

    Card* m_meters = nullptr;
    std::array<CompactMeterBarView*, 2> m_meterBars{};

    Card* m_onAir = nullptr;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_artist = nullptr;

    BroadcastButton* m_button = nullptr;
    QLabel* m_micIcon = nullptr;
    QLabel* m_micText = nullptr;
    Switch* m_micSwitch = nullptr;

    QToolButton* m_showMainWindow = nullptr;
    QToolButton* m_quit = nullptr;
};

} // namespace zelvor::ui
