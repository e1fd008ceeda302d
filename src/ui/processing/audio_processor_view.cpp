/*
 * Builds a page of widgets over an AudioProcessorViewModel and keeps the two in step. User input
 * goes from a widget's signal to a model call; the display comes back through refresh() on the
 * model's changed signal and refreshActivity() on activityChanged. Both dereference the widget
 * pointers unchecked, so build() creates the widgets before it connects the model and forces a
 * first full pass. m_shown and m_activityShown hold what was last put on screen, which lets
 * unchanged parts be skipped. Colours are taken from the palette in code, so applyColours() runs
 * again when the palette or style changes.
 */
#include "ui/processing/audio_processor_view.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/settings_page.h"
#include "ui/kit/sheet.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/processing/processing_parts.h"
#include "ui/processing/save_preset_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

using Role = Theme::FontRole;
using processing_panel::Slider;

constexpr int kCardSpacing = 10;
constexpr int kColumnSpacing = 4;
// Fixed, so that a value gaining or losing a digit does not shift the label beside it.
constexpr int kValueWidth = 64;
constexpr int kLightSpacing = 6;
constexpr int kIconSize = 16;
constexpr int kSliderPageSteps = 10;

/// A user's preset name on a button or in a menu: "&" stays a character, not a shortcut mark.
QString literalButtonText(const QString& name)
{
    // QString::replace() edits in place, so the work is done on a copy. "Rock & Roll" becomes
    // "Rock && Roll", which a button or menu draws with a single "&".
    QString escaped = name;
    return escaped.replace(u'&', u"&&"_s);
}

// The result indexes the four-element stage arrays, and refresh() fills its list of states as
// gate, compressor, limiter, equaliser. The enumerators therefore have to be numbered 0 to 3 in
// that order.
int indexOf(ProcessorSwitch stage)
{
    return int(stage);
}

// The result indexes m_sliders, so the enumerators have to stay within 0 to 8. Adding a slider
// means enlarging that array and extending the list in refresh().
int indexOf(Slider slider)
{
    return int(slider);
}

} // namespace

// The initialiser of m_model dereferences m_ownAccess, which works because the header declares
// m_ownAccess first. Swapping the two members would dereference a null pointer here.
AudioProcessorView::AudioProcessorView(broadcast::BroadcasterState& state,
                                       common::SettingsStore& settings,
                                       QWidget* parent)
    : QWidget(parent), m_ownAccess(std::make_unique<BroadcasterProcessorAccess>(state)),
      m_model(std::make_unique<AudioProcessorViewModel>(*m_ownAccess, settings))
{
    build();
}

// m_ownAccess stays null here: the caller owns the processor access.
AudioProcessorView::AudioProcessorView(ProcessorAccess& processor,
                                       common::SettingsStore& settings,
                                       common::Clock* clock,
                                       QWidget* parent)
    : QWidget(parent),
      m_model(std::make_unique<AudioProcessorViewModel>(processor, settings, clock))
{
    build();
}

// Members go in reverse order of declaration, so the model is destroyed before the access it was
// given. The child widgets go later still, in QWidget's destructor.
AudioProcessorView::~AudioProcessorView() = default;

void AudioProcessorView::build()
{
    m_column = makeSettingsPage(this);

    QVBoxLayout* content = nullptr;
    // makeSection() sets content by reference, so the build call after it always fills the section
    // just added. The same variable is reused down the page.
    m_column->addWidget(makeSection(processing_panel::kPresetsSection, content));
    buildPresetSection(content);
    m_column->addWidget(makeSection(processing_panel::kCustomPresetsSection, content));
    buildUserPresetSection(content);
    m_column->addWidget(makeSection(processing_panel::kGateSection, content));
    buildGateSection(content);
    m_column->addWidget(makeSection(processing_panel::kCompressorSection, content));
    buildCompressorSection(content);
    m_column->addWidget(makeSection(processing_panel::kLimiterSection, content));
    buildLimiterSection(content);
    m_column->addWidget(makeSection(processing_panel::kEqualiserSection, content));
    buildEqualiserSection(content);
    // Takes up surplus height, so the sections keep to the top of a tall page.
    m_column->addStretch(1);

    connect(m_model.get(), &AudioProcessorViewModel::changed, this, &AudioProcessorView::refresh);
    connect(m_model.get(),
            &AudioProcessorViewModel::activityChanged,
            this,
            &AudioProcessorView::refreshActivity);

    // Make every widget show the first presentation, whatever the defaults were.
    m_shown = m_model->presentation();
    // An extra empty entry makes m_shown.userPresets differ from the model's list, even when that
    // list is empty. Without it refresh() would find no difference and leave the load menu and the
    // rows unbuilt.
    m_shown.userPresets.push_back({});
    refresh();
    m_activityShown = m_model->activityPresentation();
    // Clearing the text makes the stored copy differ from a presentation whose gate text is not
    // empty, which gets refreshActivity() past its early return.
    m_activityShown.gateText.clear();
    refreshActivity();
    // Has to follow refresh(): it rebuilds the user presets from m_shown, which until then still
    // holds the extra empty entry.
    applyColours();
}

// Returns the section's widget for the page and hands its inner layout back through content. The
// title label is remembered so that applyColours() can colour it.
QWidget* AudioProcessorView::makeSection(const char16_t* title, QVBoxLayout*& content)
{
    const SettingsSection section = makeSettingsSection(text(title), this);
    m_sectionTitles.push_back(section.title);
    content = section.content;
    return section.widget;
}

// Adds two widgets to the section: a row with the label and switch, and below it a details widget
// for the stage's settings. Both the switch and the details are stored under the stage's index,
// where refresh() finds them. Callers reach the details widget through the returned column's
// parentWidget().
QVBoxLayout* AudioProcessorView::addStage(QVBoxLayout* section,
                                          const char16_t* label,
                                          const char16_t* help,
                                          ProcessorSwitch stage)
{
    auto* holder = new QWidget(section->parentWidget());
    QHBoxLayout* row = makeRow(holder, kLightSpacing);
    auto* title = makePlainLabel(Theme::font(Role::body), holder, text(label));
    title->setToolTip(text(help));
    auto* control = new Switch(holder);
    control->setToolTip(text(help));
    control->setAccessibleName(text(label));
    control->setAccessibleDescription(text(help));
    title->setBuddy(control);
    row->addWidget(title, 1, Qt::AlignVCenter);
    row->addWidget(control, 0, Qt::AlignVCenter);
    section->addWidget(holder);
    m_stageSwitches[std::size_t(indexOf(stage))] = control;
    // The switch tells the model and leaves the details alone; refresh() shows or hides them from
    // the model's state.
    connect(control, &Switch::toggled, this, [this, stage](bool on) {
        m_model->setStageEnabled(stage, on);
    });

    // The stage's settings, shown while it is on.
    auto* details = new QWidget(section->parentWidget());
    QVBoxLayout* column = makeColumn(details, kColumnSpacing);
    section->addWidget(details);
    m_stageDetails[std::size_t(indexOf(stage))] = details;
    return column;
}

// Creates both labels without text and returns them through the references. showSlider() or
// refreshActivity() fills them in later, and being in m_secondaryTexts gets them their colour from
// applyColours().
QWidget* AudioProcessorView::makeValueRow(QWidget* parent, QLabel*& label, QLabel*& value)
{
    auto* holder = new QWidget(parent);
    QHBoxLayout* row = makeRow(holder, kLightSpacing);
    label = makePlainLabel(Theme::font(Role::caption), holder);
    value = makePlainLabel(Theme::monospacedDigits(Role::caption), holder);
    value->setFixedWidth(kValueWidth);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_secondaryTexts.push_back(label);
    m_secondaryTexts.push_back(value);
    row->addWidget(label, 1, Qt::AlignVCenter);
    row->addWidget(value, 0, Qt::AlignVCenter);
    return holder;
}

// Fills the slot of m_sliders that belongs to the slider, so the order of the calls decides the
// order on the page but not where showSlider() looks.
void AudioProcessorView::addSlider(QVBoxLayout* column, Slider slider)
{
    SliderRow& row = m_sliders[std::size_t(indexOf(slider))];
    row.slider = slider;
    QWidget* parent = column->parentWidget();
    column->addWidget(makeValueRow(parent, row.label, row.value));
    row.control = new QSlider(Qt::Horizontal, parent);
    const auto scale = processing_panel::sliderScale(slider);
    // Set before valueChanged is connected. A range that excludes the slider's initial 0 moves its
    // value, and that move must not reach the model as if the user had made it.
    row.control->setRange(scale.minimumPosition, scale.maximumPosition);
    row.control->setSingleStep(1);
    // A page step is a tenth of the range, rounded down: 60 positions give a step of 6. A range of
    // 5 would give 0, so the step is kept at 1 or more.
    row.control->setPageStep(
        std::max(1, (scale.maximumPosition - scale.minimumPosition) / kSliderPageSteps));
    row.control->setToolTip(processing_panel::sliderHelp(slider));
    row.control->setAccessibleDescription(processing_panel::sliderHelp(slider));
    row.label->setBuddy(row.control);
    column->addWidget(row.control);
    // Only what the user does reaches the model: the panel sets its sliders with signals blocked.
    connect(row.control, &QSlider::valueChanged, this, [this, slider](int position) {
        m_model->moveSlider(slider, position);
    });
}

// The meter is passed by reference so that the pointers land in the view's own member, where
// refreshActivity() reads them.
void AudioProcessorView::addMeter(QVBoxLayout* column, MeterRow& meter)
{
    QWidget* parent = column->parentWidget();
    column->addWidget(makeValueRow(parent, meter.label, meter.value));
    meter.bar = new GainReductionBar(parent);
    column->addWidget(meter.bar);
}

// A segment's number is its position in kProcessorPresets. Names, tooltips and the activated
// handler all count on that shared order, as does the selectedPreset index that refresh() passes
// to the picker.
void AudioProcessorView::buildPresetSection(QVBoxLayout* content)
{
    QStringList names;
    for (const ProcessorPreset preset : kProcessorPresets) {
        names << presetName(preset);
    }
    auto* holder = new QWidget(content->parentWidget());
    QHBoxLayout* row = makeRow(holder, kCardSpacing);
    auto* label =
        makePlainLabel(Theme::font(Role::body), holder, text(processing_panel::kPresetLabel));
    m_presets = new SegmentedPicker(names, text(processing_panel::kPresetLabel), holder);
    for (int i = 0; i < int(kProcessorPresets.size()); ++i) {
        m_presets->setChoiceToolTip(i, presetDescription(kProcessorPresets[std::size_t(i)]));
    }
    label->setBuddy(m_presets->choice(0));
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(m_presets, 1, Qt::AlignVCenter);
    content->addWidget(holder);

    m_presetDescription = makePlainLabel(Theme::font(Role::caption), content->parentWidget());
    m_presetDescription->setWordWrap(true);
    m_secondaryTexts.push_back(m_presetDescription);
    content->addWidget(m_presetDescription);

    connect(m_presets, &SegmentedPicker::activated, this, [this](int index) {
        // A negative index turns into a huge std::size_t, so at() throws for it instead of reading
        // outside the list.
        m_model->choosePreset(kProcessorPresets.at(std::size_t(index)));
    });
}

// Lays out the two buttons and an empty container. The menu entries and rows come from
// refreshUserPresets(), and the buttons' icons from applyColours(), since they depend on the
// palette.
void AudioProcessorView::buildUserPresetSection(QVBoxLayout* content)
{
    using namespace processing_panel;
    QWidget* parent = content->parentWidget();
    auto* holder = new QWidget(parent);
    QHBoxLayout* row = makeRow(holder, kCardSpacing);
    m_loadMenuButton = new QToolButton(holder);
    m_loadMenuButton->setText(text(kLoadPresetText));
    m_loadMenuButton->setToolTip(text(kLoadPresetHelp));
    m_loadMenuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_loadMenuButton->setPopupMode(QToolButton::InstantPopup);
    m_loadMenuButton->setAutoRaise(true);
    m_loadMenuButton->setIconSize({kIconSize, kIconSize});
    // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
    // refreshUserPresets() refills this same menu and never replaces it.
    m_loadMenuButton->setMenu(new QMenu(m_loadMenuButton));
    m_saveButton = new QToolButton(holder);
    m_saveButton->setText(text(kSaveCurrentText));
    m_saveButton->setToolTip(text(kSaveCurrentHelp));
    m_saveButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_saveButton->setAutoRaise(true);
    m_saveButton->setIconSize({kIconSize, kIconSize});
    row->addWidget(m_loadMenuButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_saveButton, 0, Qt::AlignVCenter);
    content->addWidget(holder);

    // Holds nothing but the preset rows, because refreshUserPresets() discards every direct child
    // widget it finds here.
    m_userPresetRows = new QWidget(parent);
    m_userPresetLayout = new QVBoxLayout(m_userPresetRows);
    m_userPresetLayout->setContentsMargins(0, 0, 0, 0);
    m_userPresetLayout->setSpacing(kColumnSpacing);
    content->addWidget(m_userPresetRows);

    connect(m_saveButton, &QToolButton::clicked, this, &AudioProcessorView::openSaveDialog);
}

// The light and its text sit inside the stage's details, so they disappear together with the
// slider when the gate is off.
void AudioProcessorView::buildGateSection(QVBoxLayout* content)
{
    using namespace processing_panel;
    QVBoxLayout* column = addStage(content, kGateToggle, kGateToggleHelp, ProcessorSwitch::gate);
    QWidget* details = column->parentWidget();
    addSlider(column, Slider::gateThreshold);

    auto* light = new QWidget(details);
    QHBoxLayout* row = makeRow(light, kLightSpacing);
    m_gateLight = new StatusLight(light);
    m_gateText = makePlainLabel(Theme::font(Role::caption), light);
    m_secondaryTexts.push_back(m_gateText);
    row->addWidget(m_gateLight, 0, Qt::AlignVCenter);
    row->addWidget(m_gateText, 1, Qt::AlignVCenter);
    column->addWidget(light);
}

void AudioProcessorView::buildCompressorSection(QVBoxLayout* content)
{
    using namespace processing_panel;
    QVBoxLayout* column =
        addStage(content, kCompressorToggle, kCompressorToggleHelp, ProcessorSwitch::compressor);
    QWidget* details = column->parentWidget();
    addSlider(column, Slider::compressorThreshold);

    QStringList ratios;
    // Segment numbers follow the order of kCompressorRatios. The handler below maps a number back
    // through the same list, and refresh() passes the presentation's ratio as such a number.
    for (const CompressorRatio ratio : kCompressorRatios) {
        ratios << ratioDisplayName(ratio);
    }
    auto* holder = new QWidget(details);
    QHBoxLayout* row = makeRow(holder, kCardSpacing);
    auto* label = makePlainLabel(Theme::font(Role::caption), holder, text(kRatioLabel));
    m_secondaryTexts.push_back(label);
    m_ratio = new SegmentedPicker(ratios, text(kRatioLabel), holder);
    m_ratio->setToolTips(text(kRatioHelp));
    label->setToolTip(text(kRatioHelp));
    label->setBuddy(m_ratio->choice(0));
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(m_ratio, 1, Qt::AlignVCenter);
    column->addSpacing(kColumnSpacing);
    column->addWidget(holder);
    column->addSpacing(kColumnSpacing);
    connect(m_ratio, &SegmentedPicker::activated, this, [this](int index) {
        m_model->chooseRatio(kCompressorRatios.at(std::size_t(index)));
    });

    addSlider(column, Slider::compressorAttack);
    addSlider(column, Slider::compressorRelease);
    column->addSpacing(kColumnSpacing);
    addMeter(column, m_compressorMeter);
}

// The meter and the peak row are part of the limiter's details, so neither shows while the limiter
// is off.
void AudioProcessorView::buildLimiterSection(QVBoxLayout* content)
{
    using namespace processing_panel;
    QVBoxLayout* column =
        addStage(content, kLimiterToggle, kLimiterToggleHelp, ProcessorSwitch::limiter);
    QWidget* details = column->parentWidget();
    addSlider(column, Slider::limiterCeiling);
    column->addSpacing(kColumnSpacing);
    addMeter(column, m_limiterMeter);

    auto* peak = new QWidget(details);
    QHBoxLayout* row = makeRow(peak, kLightSpacing);
    m_peakLight = new StatusLight(peak);
    // This label and the level beside it are left out of m_secondaryTexts: refreshActivity() gives
    // them colours that change with the peak state, and applyColours() would overwrite those with
    // the secondary one.
    m_peakText = makePlainLabel(Theme::font(Role::caption), peak);
    m_peakLevel = makePlainLabel(Theme::monospacedDigits(Role::caption), peak);
    m_peakLevel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_peakLight, 0, Qt::AlignVCenter);
    row->addWidget(m_peakText, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_peakLevel, 0, Qt::AlignVCenter);
    column->addSpacing(kColumnSpacing);
    column->addWidget(peak);
}

void AudioProcessorView::buildEqualiserSection(QVBoxLayout* content)
{
    using namespace processing_panel;
    QVBoxLayout* column =
        addStage(content, kEqualiserToggle, kEqualiserToggleHelp, ProcessorSwitch::equaliser);
    addSlider(column, Slider::eqLowGain);
    column->addSpacing(kColumnSpacing);
    addSlider(column, Slider::eqMidGain);
    addSlider(column, Slider::eqMidFreq);
    // Set once here, because showSlider() skips the accessible name for this slider and would
    // otherwise replace it with the visible label.
    m_sliders[std::size_t(indexOf(Slider::eqMidFreq))].control->setAccessibleName(
        text(kMidFrequencyAccessibleName));
    column->addSpacing(kColumnSpacing);
    addSlider(column, Slider::eqHighGain);
}

// ---- Showing ----------------------------------------------------------------------------------

void AudioProcessorView::refresh()
{
    // One snapshot serves the whole pass, so the widgets cannot show a mixture of two model
    // states.
    const ProcessingPanelPresentation shown = m_model->presentation();
    // With no preset selected no segment is chosen and no sentence stands under the picker.
    m_presets->setCurrentIndex(shown.selectedPreset);
    m_presetDescription->setText(shown.presetDescription);
    m_presetDescription->setVisible(!shown.presetDescription.isEmpty());

    // The order has to match indexOf(ProcessorSwitch): entry 2, for instance, sets the limiter's
    // switch and shows or hides the limiter's details.
    const std::array<bool, 4> enabled{
        shown.gateEnabled, shown.compressorEnabled, shown.limiterEnabled, shown.eqEnabled};
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        {
            // Without the blocker, setChecked() would emit toggled and send the model's own state
            // back to it as a user's change.
            const QSignalBlocker quiet(m_stageSwitches[i]);
            m_stageSwitches[i]->setChecked(enabled[i]);
        }
        m_stageDetails[i]->setVisible(enabled[i]);
    }
    // The order here is free, since showSlider() finds the widgets by the slider named in the row.
    // A row missing from this list would keep its labels blank.
    for (const ProcessingSliderRow* row : {&shown.gateThreshold,
                                           &shown.compressorThreshold,
                                           &shown.compressorAttack,
                                           &shown.compressorRelease,
                                           &shown.limiterCeiling,
                                           &shown.eqLowGain,
                                           &shown.eqMidGain,
                                           &shown.eqMidFreq,
                                           &shown.eqHighGain}) {
        showSlider(*row);
    }
    // Replaces the help text that addSlider() put there, so for this slider the description is the
    // current value.
    m_sliders[std::size_t(indexOf(Slider::eqMidFreq))].control->setAccessibleDescription(
        shown.eqMidFreqAccessibleValue);
    m_ratio->setCurrentIndex(shown.ratio);

    // Rebuilding throws away the menu entries and row buttons, so a change elsewhere, such as a
    // slider being moved, leaves them alone.
    if (shown.userPresets != m_shown.userPresets) {
        refreshUserPresets(shown);
    }
    // Stored last, because the comparison above needs the previous list.
    m_shown = shown;
}

void AudioProcessorView::showSlider(const ProcessingSliderRow& shown)
{
    const SliderRow& row = m_sliders[std::size_t(indexOf(shown.slider))];
    {
        const QSignalBlocker quiet(row.control);
        // The range goes first because setValue() clamps to the range in force. Going from 0–10 to
        // 0–20 with position 15, the reverse order would leave the slider at 10.
        row.control->setRange(shown.minimum, shown.maximum);
        row.control->setValue(shown.position);
    }
    row.label->setText(shown.label);
    row.value->setText(shown.value);
    if (row.slider != Slider::eqMidFreq) {
        row.control->setAccessibleName(shown.label);
    }
}

// Rebuilds the load menu and the rows from scratch. It reads the list from its argument and not
// from m_shown, which refresh() updates after this call.
void AudioProcessorView::refreshUserPresets(const ProcessingPanelPresentation& shown)
{
    using namespace processing_panel;
    QMenu* menu = m_loadMenuButton->menu();
    menu->clear();
    if (shown.userPresets.empty()) {
        // A disabled entry, so that the menu still opens and says why there is nothing to load.
        menu->addAction(text(kNoSavedPresetsText))->setEnabled(false);
    }
    // Old rows go once control is back in the event loop: a row's own button may be what is
    // being clicked.
    const auto oldRows =
        m_userPresetRows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Hiding takes the old rows out of the layout at once, while their deletion waits. If another
    // rebuild comes before that, it finds them again, and the second deleteLater() has no further
    // effect.
    for (QWidget* old : oldRows) {
        old->hide();
        old->deleteLater();
    }

    const QPalette& colours = palette();
    const QIcon waveform = IconProvider::icon(text(kUserPresetSymbol),
                                              Theme::color(ThemeColor::secondaryLabel, colours));
    const QIcon trash =
        IconProvider::icon(text(kDeleteSymbol), Theme::color(ThemeColor::red, colours));
    for (const UserPresetRow& preset : shown.userPresets) {
        // Copied so that the handlers can capture it by value: they run long after the
        // presentation that preset refers to may be gone.
        const QUuid id = preset.id;
        menu->addAction(
            literalButtonText(preset.name), this, [this, id] { m_model->loadCustomPreset(id); });

        auto* holder = new QWidget(m_userPresetRows);
        QHBoxLayout* row = makeRow(holder, kLightSpacing);
        auto* load = new QPushButton(waveform, literalButtonText(preset.name), holder);
        load->setFlat(true);
        load->setIconSize({kIconSize, kIconSize});
        // The tooltip and accessible name take the name unescaped, since a doubled "&" would stay
        // doubled there.
        load->setToolTip(preset.name);
        load->setAccessibleName(preset.name);
        load->setCursor(Qt::PointingHandCursor);
        auto* remove = new QToolButton(holder);
        remove->setIcon(trash);
        remove->setIconSize({kIconSize, kIconSize});
        remove->setAutoRaise(true);
        remove->setToolTip(preset.deleteHelp);
        remove->setAccessibleName(preset.deleteHelp);
        row->addWidget(load, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(remove, 0, Qt::AlignVCenter);
        m_userPresetLayout->addWidget(holder);
        connect(load, &QPushButton::clicked, this, [this, id] { m_model->loadCustomPreset(id); });
        connect(
            remove, &QToolButton::clicked, this, [this, id] { m_model->deleteCustomPreset(id); });
    }
    // With no presets the empty container is hidden, so it takes no room in the section.
    m_userPresetRows->setVisible(!shown.userPresets.empty());
}

// Runs on every activityChanged, so it returns early when nothing differs from what is on screen.
// The comparison covers the presentation and not the palette, which is why applyColours() resets
// m_activityShown before calling.
void AudioProcessorView::refreshActivity()
{
    const ActivityPresentation shown = m_model->activityPresentation();
    if (shown == m_activityShown) {
        return;
    }
    const QPalette& colours = palette();
    m_gateLight->setColour(
        Theme::withOpacity(Theme::color(shown.gateLight, colours), shown.gateLightOpacity));
    m_gateText->setText(shown.gateText);
    for (auto [meter, presented] : {std::pair{&m_compressorMeter, &shown.compressor},
                                    std::pair{&m_limiterMeter, &shown.limiter}}) {
        meter->label->setText(presented->label);
        meter->value->setText(presented->value);
        meter->bar->setReading(presented->fraction, presented->colour);
    }
    // Compared before m_activityShown is overwritten below. The fade is for a real change of the
    // light; otherwise the colour is set directly.
    const bool peakChanged = shown.peakLight != m_activityShown.peakLight;
    m_peakLight->setColour(Theme::color(shown.peakLight, colours),
                           peakChanged ? std::optional(motion::kPeakLightFade) : std::nullopt);
    m_peakText->setText(shown.peakText);
    setTextColour(m_peakText, Theme::textColor(shown.peakTextColour, colours));
    m_peakLevel->setText(shown.peakLevel);
    setTextColour(m_peakLevel, Theme::textColor(shown.peakLevelColour, colours));
    m_activityShown = shown;
}

// Reapplies everything whose colour was computed from the palette. Labels are recoloured in place,
// while the preset rows are rebuilt because their icons were made in the old colours.
void AudioProcessorView::applyColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    for (QLabel* label : m_secondaryTexts) {
        setTextColour(label, secondary);
    }
    for (QLabel* label : m_sectionTitles) {
        setTextColour(label, secondary);
    }
    m_loadMenuButton->setIcon(IconProvider::icon(text(processing_panel::kLoadPresetSymbol),
                                                 Theme::color(ThemeColor::accent, colours)));
    m_saveButton->setIcon(IconProvider::icon(text(processing_panel::kSaveCurrentSymbol),
                                             Theme::color(ThemeColor::accent, colours)));
    refreshUserPresets(m_shown);
    // Forgets what is on screen. The activity itself has not changed with the palette, so
    // refreshActivity() would otherwise return early and keep the old colours.
    m_activityShown = {};
    m_activityShown.gateText.clear();
    refreshActivity();
}

void AudioProcessorView::openSaveDialog()
{
    m_model->beginSaving();
    // Parented to the view, so the dialog is deleted with it at the latest and does not outlive
    // the model it refers to.
    auto* dialog = new SavePresetDialog(*m_model, this);
    openSheet(*dialog);
}

// ---- Appearing ----------------------------------------------------------------------------------

QSize AudioProcessorView::minimumSizeHint() const
{
    // Never below what its rows need: a scrolling page is never squeezed below this, it scrolls.
    // (A minimum size set on the page would be, and squeeze its stages' rows into each other.)
    const QSize needed = m_column != nullptr ? m_column->minimumSize() : QSize();
    return needed.expandedTo({kMinimumWidth, kMinimumHeight});
}

QSize AudioProcessorView::sizeHint() const
{
    // The width is always the ideal one; the height follows the rows but stays at 600 or more.
    // Rows of 500 give 600, rows of 820 give 820.
    const int height = m_column != nullptr ? m_column->sizeHint().height() : kMinimumHeight;
    return {kIdealWidth, std::max(kMinimumHeight, height)};
}

void AudioProcessorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new appearance.
    if (!event->spontaneous()) {
        m_model->appear();
    }
}

// Mirrors showEvent(), with the same test, so minimising the window does not call disappear() and
// restoring it does not call appear().
void AudioProcessorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        m_model->disappear();
    }
}

void AudioProcessorView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The button is null until build() reaches its section, and applyColours() dereferences
        // it. A change arriving before that needs no handling, as build() ends by applying the
        // colours.
        if (m_loadMenuButton != nullptr) {
            applyColours();
        }
    }
}

} // namespace zelvor::ui
