#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/update_presentation.h"

#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zelvor::common {
class Clock;
} // namespace zelvor::common

namespace zelvor::desktop {
class UpdateChecker;
} // namespace zelvor::desktop

namespace zelvor::ui {

class Switch;

/// The whole content of the settings' "Updates" section: the "Software Updates" block with the
/// installed version, when the last check was ("Never checked for updates" before any), "Check
/// Now" (a busy indicator in its place while any check runs), the start-up check's switch and,
/// while an update is offered, "Version … is available!" with "Download".
///
/// It follows the checker and keeps the "Last checked" age current while on screen; it holds no
/// state of its own. "Check Now" asks for a check the user started (a skipped version is offered
/// again); the application presents the update sheet when that check finds one.
///
/// Thread: main. The checker and the clock outlive the view.
class UpdateSectionView final : public Card
{
    Q_OBJECT
public:
    UpdateSectionView(desktop::UpdateChecker& checker,
                      const common::Clock& clock,
                      QWidget* parent = nullptr);

    /// Shows the block for these inputs (the checker's, at each of its changes).
    void showBlock(const UpdateBlockInputs& inputs);
    const UpdateBlockPresentation& presentation() const { return m_shown; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void renderColours();

    desktop::UpdateChecker& m_checker;
    const common::Clock& m_clock;
    UpdateBlockPresentation m_shown;
    bool m_everShown = false;
    /// Keeps the age of the last check current.
    QTimer m_ageTimer;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_currentVersion;
    QLabel* m_lastChecked;
    QProgressBar* m_progress;
    QPushButton* m_checkNow;
    QLabel* m_autoCheckLabel;
    Switch* m_autoCheck;
    QWidget* m_availability;
    QLabel* m_availabilityIcon;
    QLabel* m_availabilityText;
    QPushButton* m_download;
};

} // namespace zelvor::ui
