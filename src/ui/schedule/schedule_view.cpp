/*
 * Shows a schedule either as a form to fill in or as a summary of the one that is set, as two
 * pages of one stack. An edit goes from a control's signal to the view model, whose `changed`
 * signal runs render(); that writes the model's state back with the form's signals blocked, so the
 * round ends there. Both pages must be built before the first render(), which touches widgets of
 * each. Showing and hiding are passed on to the model, and colours are applied separately from the
 * rest.
 */
#include "ui/schedule/schedule_view.h"

#include "ui/kit/settings_page.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/view_models/view_format.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFormLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace sp = schedule_panel;
using Role = Theme::FontRole;

namespace {

constexpr int kSpacing = 8;

// The values are indexes into the stack, so they must match the order of the constructor's
// addWidget() calls: the form first, at 0, then the summary, at 1.
enum class Page
{
    form = 0,
    summary = 1,
};

/// A page of the stack: one settings section, titled `title`, whose card's column is returned
/// in `content`.
QWidget* makeSectionPage(const char16_t* title, QWidget* parent, QVBoxLayout*& content)
{
    auto* page = new QWidget(parent);
    QVBoxLayout* column = makeColumn(page, 0);
    const SettingsSection section = makeSettingsSection(text(title), page);
    column->addWidget(section.widget);
    content = section.content;
    return page;
}

/// A control that keeps its own width in a form's field column.
template <typename Control>
Control* ownWidth(Control* control)
{
    // Fixed stops the layout from stretching the control across the column; the vertical policy
    // stays as the control set it.
    control->setSizePolicy(QSizePolicy::Fixed, control->sizePolicy().verticalPolicy());
    return control;
}

} // namespace

ScheduleView::ScheduleView(broadcast::BroadcasterState& state, QWidget* parent)
    : QWidget(parent), m_model(new ScheduleViewModel(state, this))
{
    setAccessibleName(text(sp::kTabTitle));
    QVBoxLayout* column = makeSettingsPage(this);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildForm());
    m_pages->addWidget(buildSummary());
    column->addWidget(m_pages);
    column->addStretch(1);
    alignLabelColumns(this);

    connect(m_model, &ScheduleViewModel::changed, this, &ScheduleView::render);
    // Fills the widgets for the first time, without waiting for the model to report a change.
    render();
    renderColours();
}

QWidget* ScheduleView::buildForm()
{
    QVBoxLayout* content = nullptr;
    QWidget* page = makeSectionPage(sp::kFormTitle, m_pages, content);
    QWidget* card = content->parentWidget();
    m_form = addSettingsForm(content);

    m_startTime = ownWidth(new QDateTimeEdit(card));
    m_startTime->setCalendarPopup(true);
    m_startTime->setDisplayFormat(locale().dateFormat(QLocale::ShortFormat) + u' ' +
                                  format::minutesTimeFormat(locale()));
    m_startTime->setToolTip(text(sp::kStartTimeHelp));
    m_startTime->setAccessibleName(text(sp::kStartTimeLabel));
    m_startTime->setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)));
    m_form->addRow(text(sp::kStartTimeLabel), m_startTime);

    // The switches and the button stand in the field column, under the start time.
    m_autoStop = new QCheckBox(text(sp::kAutoStopText), card);
    m_autoStop->setToolTip(text(sp::kAutoStopHelp));
    m_form->addRow(QString(), m_autoStop);

    m_duration = ownWidth(new QSpinBox(card));
    // A spin box clamps setValue() to its range, so the range has to stand before render() writes
    // a duration.
    m_duration->setRange(static_cast<int>(sp::kMinimumMinutes),
                         static_cast<int>(sp::kMaximumMinutes));
    m_duration->setSingleStep(static_cast<int>(sp::kStepMinutes));
    m_duration->setPrefix(text(sp::kDurationPrefix));
    m_duration->setSuffix(text(sp::kDurationSuffix));
    m_duration->setToolTip(text(sp::kDurationHelp));
    m_duration->setAccessibleName(text(sp::kDurationHelp));
    m_form->addRow(QString(), m_duration);

    m_repeat = new QCheckBox(text(sp::kRepeatText), card);
    m_repeat->setToolTip(text(sp::kRepeatHelp));
    m_form->addRow(QString(), m_repeat);

    m_arm = ownWidth(new QPushButton(text(sp::kArmText), card));
    // In a dialog a push button is auto-default, and Enter in another field could press it and arm
    // the schedule.
    m_arm->setAutoDefault(false);
    m_form->addRow(QString(), m_arm);

    m_note = makePlainLabel(Theme::font(Role::caption2), card, text(sp::kNote));
    m_note->setWordWrap(true);
    content->addWidget(m_note);

    // Connected last, so that setting up the controls above, such as a range that moves the spin
    // box off 0, sends nothing to the model.
    connect(
        m_startTime, &QDateTimeEdit::dateTimeChanged, m_model, &ScheduleViewModel::setStartTime);
    connect(m_autoStop, &QCheckBox::toggled, m_model, &ScheduleViewModel::setHasDuration);
    connect(m_duration, &QSpinBox::valueChanged, m_model, [this](int minutes) {
        m_model->setDurationMinutes(minutes);
    });
    connect(m_repeat, &QCheckBox::toggled, m_model, &ScheduleViewModel::setRecurring);
    connect(m_arm, &QPushButton::clicked, m_model, &ScheduleViewModel::arm);
    return page;
}

QWidget* ScheduleView::buildSummary()
{
    QVBoxLayout* column = nullptr;
    QWidget* page = makeSectionPage(sp::kSummaryTitle, m_pages, column);
    QWidget* card = column->parentWidget();
    column->setSpacing(kSpacing);
    m_start = makePlainLabel(Theme::font(Role::subheadline), card);
    m_durationLine = makePlainLabel(Theme::font(Role::subheadline), card);
    m_repeats = makePlainLabel(Theme::font(Role::caption), card, text(sp::kRepeatsText));
    m_cancel = new QPushButton(text(sp::kCancelText), card);
    m_cancel->setAutoDefault(false);
    m_cancel->setToolTip(text(sp::kCancelHelp));
    column->addWidget(m_start);
    column->addWidget(m_durationLine);
    column->addWidget(m_repeats);
    column->addWidget(m_cancel, 0, Qt::AlignLeft);
    connect(m_cancel, &QPushButton::clicked, m_model, &ScheduleViewModel::cancel);
    return page;
}

void ScheduleView::render()
{
    const SchedulePresentation shown = presentSchedule(m_model->inputs(), locale());
    m_pages->setCurrentIndex(static_cast<int>(shown.showsSummary ? Page::summary : Page::form));

    m_start->setText(shown.startText);
    m_durationLine->setText(shown.durationText);
    m_durationLine->setVisible(shown.showsDuration);
    m_repeats->setVisible(shown.showsRepeats);

    const ScheduleForm& form = m_model->form();
    {
        // Without the blockers the writes below would come back through the connections of
        // buildForm() as if the user had made them. A raised minimum alone can move the time shown
        // and so emit dateTimeChanged.
        const QSignalBlocker quietStart(m_startTime);
        const QSignalBlocker quietAutoStop(m_autoStop);
        const QSignalBlocker quietDuration(m_duration);
        const QSignalBlocker quietRepeat(m_repeat);
        // The minimum goes first: with an old minimum of 15:00 still in force, a start time of
        // 14:30 would be clamped to 15:00.
        m_startTime->setMinimumDateTime(m_model->minimumStartTime());
        // An equal time is not written again, as a render that follows the user's own edit has
        // nothing to change in the field being typed in.
        if (m_startTime->dateTime() != form.startTime) {
            m_startTime->setDateTime(form.startTime);
        }
        m_autoStop->setChecked(form.hasDuration);
        m_duration->setValue(static_cast<int>(form.durationMinutes));
        m_repeat->setChecked(form.isRecurring);
    }
    // Hides the row as a whole, so no gap is left where the minutes stood.
    m_form->setRowVisible(m_duration, shown.showsStepper);
    m_arm->setEnabled(shown.armEnabled);
    m_arm->setToolTip(shown.armHelp);
    // The stack takes the size of the page shown, not of the larger one.
    for (int i = 0; i < m_pages->count(); ++i) {
        // A stacked layout leaves an Ignored dimension out of its size hint, so only the current
        // page counts. The current index must therefore be set before this loop, as it is at the
        // top.
        const auto policy =
            i == m_pages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        m_pages->widget(i)->setSizePolicy(policy, policy);
    }
    m_pages->adjustSize();
}

void ScheduleView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new appearance.
    if (!event->spontaneous()) {
        m_model->appear();
    }
}

// Minimising the window arrives as a spontaneous event and is passed over, as the return from it
// is in showEvent(), so the model notices neither.
void ScheduleView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        m_model->disappear();
    }
}

// Works out the colours from the present palette and hands them over as plain values, so it has to
// run again whenever the palette changes.
void ScheduleView::renderColours()
{
    const QPalette& colours = palette();
    colourSectionTitles(this);
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    setTextColour(m_start, secondary);
    setTextColour(m_durationLine, secondary);
    setTextColour(m_repeats, secondary);
    setTextColour(m_note, Theme::color(ThemeColor::tertiaryLabel, colours));
    setProminent(m_arm);
}

void ScheduleView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Not before the constructor has built what it colours.
    if (m_note != nullptr &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        renderColours();
    }
}

} // namespace zelvor::ui
