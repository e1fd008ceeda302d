/*
 * Builds the panel's rows of controls and keeps them in step with a view model. A user's action
 * goes from a widget's signal straight to a slot of the model; the model's changed signal leads
 * back to refresh(), which copies one presentation into the widgets with their signals blocked
 * where setting a value could be taken for a user's action. m_shown holds the last presentation,
 * against which refresh() decides whether to refill the device list or redraw the icons. The
 * constructor must build every row before it connects signals and calls refresh(), because both
 * use the widget pointers that the row makers fill in.
 */
#include "ui/main_window/gain_panel_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kRowSpacing = 8;
constexpr int kItemSpacing = 8;
// The lead, label and percentage widths are fixed so that the sliders of all three rows line up.
// With three gaps of 8 they take 20 + 50 + 36 + 24 = 130 px, so a row 300 px wide leaves 170 px
// for its slider.
constexpr int kLeadWidth = 20;
constexpr int kIconSize = 16;
constexpr int kLabelWidth = 50;
constexpr int kPercentWidth = 36;
constexpr int kDividerInset = 2;
constexpr int kSwitchSpacing = 6;
/// Arrow keys move a slider by 1 %, Page Up and Page Down by 10 %.
constexpr int kSliderSingleStep = gain_panel::kSliderStepsPerUnit / 100;
// Both steps are integer divisions: 1000 steps per unit would give 10 and 100, while fewer than
// 100 would make the single step 0.
constexpr int kSliderPageStep = gain_panel::kSliderStepsPerUnit / 10;

/// A thin line across the panel with a little air above and below.
QWidget* makeInsetDivider(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, kDividerInset, 0, kDividerInset);
    layout->addWidget(makeDivider(holder));
    return holder;
}

} // namespace

GainPanelView::GainPanelView(broadcast::BroadcasterState& state,
                             SpectrumSwitch& spectrum,
                             QWidget* parent)
    : Card(parent), m_model(state, spectrum)
{
    using namespace gain_panel;
    auto* column = new QVBoxLayout(this);
    column->setSpacing(kRowSpacing);

    m_systemIcon = new QLabel(this);
    m_systemIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(makeSliderRow(
        m_systemIcon, kSystemLabel, kSystemGainHelp, kGainSliderMaximum, m_system, this));

    m_mute = new QToolButton(this);
    m_mute->setAutoRaise(true);
    m_mute->setIconSize({kIconSize, kIconSize});
    m_mute->setCursor(Qt::PointingHandCursor);
    column->addWidget(
        makeSliderRow(m_mute, kMicLabel, kMicGainHelp, kGainSliderMaximum, m_mic, this));

    m_micSwitch = new Switch(this);
    column->addWidget(makeSwitchRow(m_micSwitch, kEnableMicText, kEnableMicHelp, this));

    // The picker, the ducking switch and the ducking slider share this container, so refresh()
    // shows or hides them with one call. Its zero margins keep the ducking slider in line with the
    // two above.
    m_micOptions = new QWidget(this);
    auto* options = new QVBoxLayout(m_micOptions);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(kRowSpacing);
    options->addWidget(makePickerRow(m_micOptions));
    options->addWidget(makeInsetDivider(m_micOptions));
    m_duckSwitch = new Switch(m_micOptions);
    options->addWidget(makeSwitchRow(m_duckSwitch, kAutoDuckText, kAutoDuckHelp, m_micOptions));
    m_duckIcon = new QLabel(m_micOptions);
    m_duckIcon->setAlignment(Qt::AlignCenter);
    // The row's holder is kept as well as its widgets, so that icon, label, slider and percentage
    // can be hidden together while the rest of the microphone options stay.
    m_duckRow = makeSliderRow(
        m_duckIcon, kDuckLabel, kDuckAmountHelp, kDuckSliderMaximum, m_duck, m_micOptions);
    options->addWidget(m_duckRow);
    column->addWidget(m_micOptions);

    column->addWidget(makeInsetDivider(this));
    column->addWidget(makeSpectrumRow(this));

    // QSlider emits valueChanged for changes made in code too, which is why showSlider() blocks
    // it. The picker uses activated instead, which QComboBox emits only when the user chooses an
    // entry.
    connect(m_system.slider,
            &QSlider::valueChanged,
            &m_model,
            &GainPanelViewModel::setSystemGainPosition);
    connect(
        m_mic.slider, &QSlider::valueChanged, &m_model, &GainPanelViewModel::setMicGainPosition);
    connect(m_duck.slider, &QSlider::valueChanged, &m_model, &GainPanelViewModel::setDuckPosition);
    connect(m_mute, &QToolButton::clicked, &m_model, &GainPanelViewModel::toggleMute);
    connect(m_micSwitch, &Switch::toggled, &m_model, &GainPanelViewModel::setMicEnabled);
    connect(m_duckSwitch, &Switch::toggled, &m_model, &GainPanelViewModel::setDuckingEnabled);
    connect(m_devices, &QComboBox::activated, &m_model, &GainPanelViewModel::chooseDevice);
    connect(m_spectrum, &QPushButton::clicked, &m_model, &GainPanelViewModel::toggleSpectrum);
    connect(&m_model, &GainPanelViewModel::changed, this, &GainPanelView::refresh);

    m_devices->installEventFilter(this);
    // Starting from the current presentation leaves refresh() no difference to find, so the symbol
    // cleared below is what makes it call applyColours(). The device list needs no such help, as
    // showDevices() also fills an empty picker.
    m_shown = m_model.presentation();
    // Make every widget show the first presentation, whatever the defaults were.
    m_shown.muteSymbol.clear();
    refresh();
}

// Creates the label, slider and percentage, stores them in `row` for later updates, and returns
// the holder to put in a layout. `lead` is made by the caller, since it is a plain icon in two
// rows and the mute button in the third; it is moved into the holder. `maximum` is only a starting
// range, as showSlider() sets it again from each presentation.
QWidget* GainPanelView::makeSliderRow(QWidget* lead,
                                      const char16_t* label,
                                      const char16_t* help,
                                      int maximum,
                                      SliderRow& row,
                                      QWidget* parent)
{
    auto* holder = new QWidget(parent);
    QHBoxLayout* layout = makeRow(holder, kItemSpacing);
    lead->setParent(holder);
    lead->setFixedWidth(kLeadWidth);
    row.label = makePlainLabel(Theme::font(Role::caption), holder, text(label));
    row.label->setFixedWidth(kLabelWidth);
    row.label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    row.slider = new QSlider(Qt::Horizontal, holder);
    row.slider->setRange(0, maximum);
    row.slider->setSingleStep(kSliderSingleStep);
    row.slider->setPageStep(kSliderPageStep);
    row.slider->setToolTip(text(help));
    row.slider->setAccessibleName(text(label));
    row.slider->setAccessibleDescription(text(help));
    row.label->setBuddy(row.slider);
    row.percent = makePlainLabel(Theme::monospacedDigits(Role::caption), holder, QString());
    row.percent->setFixedWidth(kPercentWidth);
    row.percent->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    layout->addWidget(lead, 0, Qt::AlignVCenter);
    layout->addWidget(row.label, 0, Qt::AlignVCenter);
    layout->addWidget(row.slider, 1, Qt::AlignVCenter);
    layout->addWidget(row.percent, 0, Qt::AlignVCenter);
    return holder;
}

QWidget* GainPanelView::makeSwitchRow(Switch* control,
                                      const char16_t* label,
                                      const char16_t* help,
                                      QWidget* parent)
{
    auto* holder = new QWidget(parent);
    QHBoxLayout* layout = makeRow(holder, kSwitchSpacing);
    control->setParent(holder);
    control->setToolTip(text(help));
    control->setAccessibleName(text(label));
    auto* title = makePlainLabel(Theme::font(Role::caption), holder, text(label));
    title->setToolTip(text(help));
    title->setBuddy(control);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    layout->addWidget(title, 1, Qt::AlignVCenter);
    return holder;
}

QWidget* GainPanelView::makePickerRow(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    QHBoxLayout* layout = makeRow(holder, kItemSpacing);
    auto* label =
        makePlainLabel(Theme::font(Role::caption), holder, text(gain_panel::kInputDeviceLabel));
    m_devices = new QComboBox(holder);
    m_devices->setFont(Theme::font(Role::caption));
    m_devices->setToolTip(text(gain_panel::kInputDeviceHelp));
    m_devices->setAccessibleName(text(gain_panel::kInputDeviceLabel));
    // The preferred width comes from 12 characters rather than from the longest entry, so a long
    // device name cannot widen the panel. The stretch given below still lets the picker fill the
    // row.
    m_devices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_devices->setMinimumContentsLength(12);
    label->setBuddy(m_devices);
    label->setToolTip(m_devices->toolTip());
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(m_devices, 1, Qt::AlignVCenter);
    return holder;
}

QWidget* GainPanelView::makeSpectrumRow(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    QHBoxLayout* layout = makeRow(holder, kItemSpacing);
    m_spectrum = new QPushButton(text(gain_panel::kSpectrumText), holder);
    m_spectrum->setFont(Theme::font(Role::caption));
    m_spectrum->setIconSize({kIconSize, kIconSize});
    m_spectrum->setToolTip(text(gain_panel::kSpectrumHelp));
    m_spectrumHint = makePlainLabel(
        Theme::font(Role::caption2), holder, text(gain_panel::kSpectrumShortcutHint));
    layout->addWidget(m_spectrum, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_spectrumHint, 0, Qt::AlignVCenter);
    return holder;
}

void GainPanelView::refresh()
{
    // While this is set, eventFilter() only notes that the picker has appeared. Calling the model
    // at that point could bring a nested refresh(), after which this outer one would put its older
    // presentation back into m_shown.
    m_refreshing = true;
    const GainPanelPresentation shown = m_model.presentation();
    // Must be worked out before m_shown is replaced; applyColours() then has to run after that,
    // because it reads the mute symbol and the colours from m_shown.
    const bool coloursChanged = shown.muteSymbol != m_shown.muteSymbol ||
                                shown.muteColour != m_shown.muteColour ||
                                shown.spectrumColour != m_shown.spectrumColour;
    showSlider(m_system, shown.system);
    showSlider(m_mic, shown.mic);
    showSlider(m_duck, shown.duck);
    m_mute->setEnabled(shown.muteEnabled);
    m_mute->setToolTip(shown.muteHelp);
    // The button shows only an icon, so its help text is also the name that assistive tools read
    // out.
    m_mute->setAccessibleName(shown.muteHelp);
    {
        // Without the blocker, a state that came from the model could be sent back to it through
        // toggled.
        const QSignalBlocker quiet(m_micSwitch);
        m_micSwitch->setChecked(shown.micEnabled);
    }
    {
        const QSignalBlocker quiet(m_duckSwitch);
        m_duckSwitch->setChecked(shown.duckingEnabled);
    }
    showDevices(shown);
    m_duckRow->setVisible(shown.showDuckRow);
    // Shown last: the picker reads the devices anew when it appears.
    m_micOptions->setVisible(shown.showMicOptions);
    m_shown = shown;
    if (coloursChanged) {
        applyColours();
    }
    m_refreshing = false;
    if (m_pickerAppeared) {
        // Cleared before the call, since pickerShown() may lead to another refresh(), which would
        // otherwise find the flag still set and call it again.
        m_pickerAppeared = false;
        m_model.pickerShown();
    }
}

void GainPanelView::showSlider(const SliderRow& row, const GainSliderRow& shown)
{
    {
        const QSignalBlocker quiet(row.slider);
        // The maximum goes first because QSlider clamps values to its range: moving from a maximum
        // of 1000 to 2000 with position 1500, the other order would stop at 1000. Lowering the
        // maximum can itself change the value, so the blocker covers both calls.
        row.slider->setMaximum(shown.maximum);
        row.slider->setValue(shown.position);
    }
    row.slider->setEnabled(shown.enabled);
    row.percent->setText(shown.percent);
}

void GainPanelView::showDevices(const GainPanelPresentation& shown)
{
    const QSignalBlocker quiet(m_devices);
    // The list is rebuilt only when the entries differ from those in m_shown, so refresh() must
    // call this before it replaces m_shown. The selection is set every time, as it can change
    // while the entries stay the same.
    if (shown.deviceEntries != m_shown.deviceEntries || m_devices->count() == 0) {
        m_devices->clear();
        for (const InputDeviceEntry& entry : shown.deviceEntries) {
            // An entry without a uid gets an invalid QVariant as its data, which keeps it distinct
            // from one whose uid is an empty string.
            m_devices->addItem(entry.text, entry.uid ? QVariant(*entry.uid) : QVariant());
        }
    }
    m_devices->setCurrentIndex(shown.selectedDeviceIndex);
}

// Recolours the texts and draws the icons again from the current palette and m_shown. The icons
// are rendered in a given tint, so they do not follow a palette change by themselves. It uses the
// widgets without null checks and so needs every row to be built.
void GainPanelView::applyColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    for (const SliderRow* row : {&m_system, &m_mic, &m_duck}) {
        setTextColour(row->label, secondary);
        setTextColour(row->percent, secondary);
    }
    setTextColour(m_spectrumHint, Theme::color(ThemeColor::tertiaryLabel, colours));
    const qreal ratio = devicePixelRatioF();
    m_systemIcon->setPixmap(IconProvider::pixmap(
        text(gain_panel::kSystemSymbol), {kIconSize, kIconSize}, secondary, ratio));
    m_duckIcon->setPixmap(IconProvider::pixmap(
        text(gain_panel::kDuckSymbol), {kIconSize, kIconSize}, secondary, ratio));
    m_mute->setIcon(
        IconProvider::icon(m_shown.muteSymbol, Theme::color(m_shown.muteColour, colours)));
    const QColor spectrum = Theme::color(m_shown.spectrumColour, colours);
    m_spectrum->setIcon(IconProvider::icon(text(gain_panel::kSpectrumSymbol), spectrum));
    // A push button draws its text in ButtonText, so the default role, WindowText, would leave it
    // unchanged.
    setTextColour(m_spectrum, spectrum, QPalette::ButtonText);
}

void GainPanelView::changeEvent(QEvent* event)
{
    Card::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColours();
    }
}

bool GainPanelView::eventFilter(QObject* watched, QEvent* event)
{
    // The picker gets a Show event when an ancestor becomes visible too, so this covers both the
    // microphone options appearing and the whole panel being shown. The event is only observed and
    // still goes on to the base class.
    if (watched == m_devices && event->type() == QEvent::Show) {
        if (m_refreshing) {
            m_pickerAppeared = true;
        } else {
            m_model.pickerShown();
        }
    }
    return Card::eventFilter(watched, event);
}

} // namespace zelvor::ui
