#pragma once

#include "ui/view_models/schedule_view_model.h"

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QFormLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

/// The settings window's "Schedule" tab page: the form that arms a broadcast to start by itself
/// ("Start Time", "Auto-stop after duration" with its minutes, "Repeat daily", "Arm Schedule"),
/// or, while the controller holds a schedule, its summary with "Cancel Schedule"; either one a
/// titled card as on every settings tab. It follows
/// the controller's schedule, so the summary changes when a daily schedule moves on and goes
/// when a one-off schedule has fired.
///
/// Thread: main. The controller outlives the view.
class ScheduleView final : public QWidget
{
    Q_OBJECT
public:
    explicit ScheduleView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);

    ScheduleViewModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildForm();
    QWidget* buildSummary();
    void render();
    void renderColours();

    ScheduleViewModel* m_model;
    QStackedWidget* m_pages = nullptr;
    // The form.
    QFormLayout* m_form = nullptr;
    QDateTimeEdit* m_startTime = nullptr;
    QCheckBox* m_autoStop = nullptr;
    QSpinBox* m_duration = nullptr;
    QCheckBox* m_repeat = nullptr;
    QPushButton* m_arm = nullptr;
    QLabel* m_note = nullptr;
    // The summary.
    QLabel* m_start = nullptr;
    QLabel* m_durationLine = nullptr;
    QLabel* m_repeats = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace zelvor::ui
