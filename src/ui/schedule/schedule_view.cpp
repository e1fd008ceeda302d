#include "ui/schedule/schedule_view.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/view_models/view_format.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace sp = schedule_panel;
using Role = Theme::FontRole;

namespace {

constexpr int kPanelSpacing = 12;
constexpr int kSpacing = 8;
constexpr int kIconSize = 18;

enum class Page
{
    form = 0,
    summary = 1,
};

/// A headline with its symbol before it; the symbol's label is returned for its colour.
QWidget* makeSymbolHeadline(const char16_t* title, QLabel*& icon, QLabel*& label, QWidget* parent)
{
    auto* row = new QWidget(parent);
    QHBoxLayout* layout = makeRow(row, kSpacing);
    icon = new QLabel(row);
    label = makePlainLabel(Theme::font(Role::headline), row, text(title));
    layout->addWidget(icon);
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

} // namespace

ScheduleView::ScheduleView(broadcast::BroadcasterState& state, QWidget* parent)
    : QWidget(parent), m_model(new ScheduleViewModel(state, this))
{
    setAccessibleName(text(sp::kTabTitle));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(kPanelSpacing);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildForm());
    m_pages->addWidget(buildSummary());
    column->addWidget(m_pages, 0, Qt::AlignTop | Qt::AlignLeft);
    column->addStretch(1);

    connect(m_model, &ScheduleViewModel::changed, this, &ScheduleView::render);
    render();
    renderColours();
}

QWidget* ScheduleView::buildForm()
{
    auto* page = new QWidget(m_pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    column->addWidget(makeSymbolHeadline(sp::kFormTitle, m_formIcon, m_formTitle, page));

    auto* startRow = new QWidget(page);
    QHBoxLayout* startLayout = makeRow(startRow, kSpacing);
    QLabel* startLabel =
        makePlainLabel(Theme::font(Role::body), startRow, text(sp::kStartTimeLabel));
    m_startTime = new QDateTimeEdit(startRow);
    m_startTime->setCalendarPopup(true);
    m_startTime->setDisplayFormat(locale().dateFormat(QLocale::ShortFormat) + u' ' +
                                  format::minutesTimeFormat(locale()));
    m_startTime->setToolTip(text(sp::kStartTimeHelp));
    m_startTime->setAccessibleName(text(sp::kStartTimeLabel));
    m_startTime->setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)));
    startLabel->setBuddy(m_startTime);
    startLayout->addWidget(startLabel);
    startLayout->addWidget(m_startTime);
    startLayout->addStretch(1);
    column->addWidget(startRow);

    m_autoStop = new QCheckBox(text(sp::kAutoStopText), page);
    m_autoStop->setToolTip(text(sp::kAutoStopHelp));
    column->addWidget(m_autoStop);

    m_duration = new QSpinBox(page);
    m_duration->setRange(static_cast<int>(sp::kMinimumMinutes),
                         static_cast<int>(sp::kMaximumMinutes));
    m_duration->setSingleStep(static_cast<int>(sp::kStepMinutes));
    m_duration->setPrefix(text(sp::kDurationPrefix));
    m_duration->setSuffix(text(sp::kDurationSuffix));
    m_duration->setToolTip(text(sp::kDurationHelp));
    m_duration->setAccessibleName(text(sp::kDurationHelp));
    column->addWidget(m_duration, 0, Qt::AlignLeft);

    m_repeat = new QCheckBox(text(sp::kRepeatText), page);
    m_repeat->setToolTip(text(sp::kRepeatHelp));
    column->addWidget(m_repeat);

    m_arm = new QPushButton(text(sp::kArmText), page);
    m_arm->setAutoDefault(false);
    column->addWidget(m_arm, 0, Qt::AlignLeft);

    m_note = makePlainLabel(Theme::font(Role::caption2), page, text(sp::kNote));
    column->addWidget(m_note);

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
    auto* page = new QWidget(m_pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    column->addWidget(makeSymbolHeadline(sp::kSummaryTitle, m_summaryIcon, m_summaryTitle, page));
    m_start = makePlainLabel(Theme::font(Role::subheadline), page);
    m_durationLine = makePlainLabel(Theme::font(Role::subheadline), page);
    m_repeats = makePlainLabel(Theme::font(Role::caption), page, text(sp::kRepeatsText));
    m_cancel = new QPushButton(text(sp::kCancelText), page);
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
    if (!shown.showsSummary && m_showedSummary && isVisible()) {
        // The form comes back: it takes start times from now on.
        limitStartTime();
    }
    m_showedSummary = shown.showsSummary;
    m_pages->setCurrentIndex(static_cast<int>(shown.showsSummary ? Page::summary : Page::form));

    m_start->setText(shown.startText);
    m_durationLine->setText(shown.durationText);
    m_durationLine->setVisible(shown.showsDuration);
    m_repeats->setVisible(shown.showsRepeats);

    const ScheduleForm& form = m_model->form();
    {
        const QSignalBlocker quietStart(m_startTime);
        const QSignalBlocker quietAutoStop(m_autoStop);
        const QSignalBlocker quietDuration(m_duration);
        const QSignalBlocker quietRepeat(m_repeat);
        if (m_startTime->dateTime() != form.startTime) {
            m_startTime->setDateTime(form.startTime);
        }
        m_autoStop->setChecked(form.hasDuration);
        m_duration->setValue(static_cast<int>(form.durationMinutes));
        m_repeat->setChecked(form.isRecurring);
    }
    m_duration->setVisible(shown.showsStepper);
    m_arm->setEnabled(shown.armEnabled);
    m_arm->setToolTip(shown.armHelp);
    // The stack takes the size of the page shown, not of the larger one.
    for (int i = 0; i < m_pages->count(); ++i) {
        const auto policy =
            i == m_pages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        m_pages->widget(i)->setSizePolicy(policy, policy);
    }
    m_pages->adjustSize();
}

void ScheduleView::limitStartTime()
{
    // Raising the minimum above the chosen time moves the time up to it, which the form takes.
    m_startTime->setMinimumDateTime(m_model->earliestStartTime());
}

void ScheduleView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_showedSummary) {
        limitStartTime();
    }
}

void ScheduleView::renderColours()
{
    const QPalette& colours = palette();
    const QColor label = Theme::color(ThemeColor::label, colours);
    m_formIcon->setPixmap(IconProvider::pixmap(
        text(sp::kFormSymbol), {kIconSize, kIconSize}, label, devicePixelRatioF()));
    m_summaryIcon->setPixmap(IconProvider::pixmap(
        text(sp::kSummarySymbol), {kIconSize, kIconSize}, label, devicePixelRatioF()));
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
