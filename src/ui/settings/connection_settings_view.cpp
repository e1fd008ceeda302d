/*
 * Builds the connection tab from cards and ties it to a view model. Edits, switches and clicks go
 * to the model at once; its changed signal runs render(), which takes a fresh presentation and
 * rewrites the widgets from it. These writes must not reach the model as user input, so they are
 * blocked or use setters whose user signals stay silent. Colours form a separate pass, repeated
 * when the palette or style changes. The constructor builds all sections before it connects and
 * renders, because render() touches widgets in nearly all of them.
 */
#include "ui/settings/connection_settings_view.h"

#include "account/auth_manager.h"
#include "model/stream_config.h"
#include "ui/kit/card.h"
#include "ui/kit/field_reason.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/message_box.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/sheet.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/settings/account_view.h"
#include "ui/settings/destination_row_view.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {
namespace {

namespace cs = connection_settings;
using model::StreamConfig;

constexpr int kRowSpacing = 8;
constexpr int kPortFieldWidth = 100;
constexpr int kProgressWidth = 60;
constexpr int kProgressMargin = 4;
constexpr int kResultIconSize = 14;
constexpr int kMinimumWidth = 420;
constexpr int kMinimumHeight = 500;

// The text colour is not set here. Whoever makes a note also adds it to m_notes, which
// renderColours() walks through; a note left out would keep the default colour.
QLabel* makeNote(const QString& note, QWidget* parent)
{
    QLabel* label = makePlainLabel(Theme::font(Theme::FontRole::caption), parent, note);
    label->setWordWrap(true);
    return label;
}

QLineEdit* makeField(const cs::FieldTexts& texts, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(text(texts.placeholder));
    field->setToolTip(text(texts.help));
    field->setAccessibleName(text(texts.label));
    field->setClearButtonEnabled(false);
    return field;
}

/// Writes `value` into `field` only when it differs, so that typing keeps its place and no edit
/// signal loops back. A filter adds or drops characters before the cursor (the leading "/", a
/// letter typed into the port), so the cursor moves by the change in length.
void showText(QLineEdit* field, const QString& value)
{
    if (field->text() == value) {
        return;
    }
    // Covers both setText() and the cursor move, until the function returns.
    const QSignalBlocker quiet(field);
    // Worked out before setText(), which moves the cursor to the end. With "live" typed and the
    // cursor at 4, the value "/live" gives 4 + 5 - 4 = 5, still the end. With "80a0" and the
    // cursor at 3, the value "800" gives 3 + 3 - 4 = 2, just after the "80".
    const qsizetype cursor = field->cursorPosition() + value.size() - field->text().size();
    field->setText(value);
    // A different value altogether can push the result below 0: cursor 2 in ten characters,
    // replaced by three, gives 2 + 3 - 10 = -5, which becomes 0. The old cursor is at most the old
    // length, so the upper bound is never exceeded.
    field->setCursorPosition(static_cast<int>(std::clamp<qsizetype>(cursor, 0, value.size())));
}

QPushButton* makeBorderlessButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    return button;
}

} // namespace

ConnectionSettingsView::ConnectionSettingsView(broadcast::BroadcasterState& state,
                                               common::SettingsStore& settings,
                                               account::AuthManager& auth,
                                               ServerConnectionTest::Options testOptions,
                                               QWidget* parent)
    : QWidget(parent),
      m_model(new ConnectionSettingsViewModel(state, settings, std::move(testOptions), this))
{
    // The model already exists at this point, created in the initialiser list as a child of this
    // view, so the section builders below can connect to it.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    QVBoxLayout* column = makeSettingsPage(this);
    column->addWidget(makeAccountSection(auth));
    column->addWidget(makeServersSection());
    column->addWidget(m_details = makeDetailsSection());
    column->addWidget(m_quality = makeQualitySection());
    column->addWidget(m_encoding = makeEncodingSection());
    column->addWidget(m_test = makeTestSection());
    column->addWidget(makeBehaviourSection());
    // The two slots are placed now to fix their position in the column, but stay hidden until
    // embed() gives them content.
    m_updates = makeSettingsSlot(text(cs::kUpdatesSection), this);
    m_updates.widget->hide();
    column->addWidget(m_updates.widget);
    m_diagnostics = makeSettingsSlot(text(cs::kDiagnosticsSection), this);
    m_diagnostics.widget->hide();
    column->addWidget(m_diagnostics.widget);
    column->addWidget(makeSaveRow());
    column->addStretch(1);
    // Receives the whole view, so it has to come after the sections with forms have been added.
    alignLabelColumns(this);

    // The signal connected below reports later changes only, so the present state is handed over
    // here. The model's changed signal is not connected yet; the render() at the end shows the
    // result.
    m_model->setSignedIn(auth.authState().isAuthenticated());
    connect(&auth,
            &account::AuthManager::authStateChanged,
            this,
            [this](const account::AuthState& signIn) {
                m_model->setSignedIn(signIn.isAuthenticated());
            });
    connect(m_model, &ConnectionSettingsViewModel::changed, this, &ConnectionSettingsView::render);
    connect(m_model,
            &ConnectionSettingsViewModel::closeRequested,
            this,
            &ConnectionSettingsView::closeRequested);
    connect(m_model,
            &ConnectionSettingsViewModel::editsRefused,
            this,
            &ConnectionSettingsView::bringRefusedFieldToUser);
    connect(m_model,
            &ConnectionSettingsViewModel::keepInMenuBarChanged,
            this,
            &ConnectionSettingsView::keepInMenuBarChanged);
    // Both passes need all sections built. render() goes first because it stores the presentation
    // in m_shown, from which renderColours() takes the test result.
    render();
    renderColours();
}

// The account row follows the sign-in manager by itself. The add button below it depends on the
// view model and is shown or hidden by render().
QWidget* ConnectionSettingsView::makeAccountSection(account::AuthManager& auth)
{
    const SettingsSection section = makeSettingsSection(text(cs::kAccountSection), this);
    QVBoxLayout* column = section.content;
    column->addWidget(new AccountView(auth, section.card));
    m_hostedAdd = new QPushButton(text(cs::kHostedAddText), section.card);
    m_hostedAdd->setToolTip(text(cs::kHostedAddHelp));
    connect(m_hostedAdd, &QPushButton::clicked, m_model, [this] { m_model->addHostedServer(); });
    column->addWidget(m_hostedAdd, 0, Qt::AlignLeft);
    return section.widget;
}

QWidget* ConnectionSettingsView::makeServersSection()
{
    const SettingsSection settingsSection = makeSettingsSection(text(cs::kServersSection), this);
    QWidget* section = settingsSection.card;
    QVBoxLayout* column = settingsSection.content;
    // Starts empty: renderRows() adds and deletes the rows as the list of servers changes. Keeping
    // them in a layout of their own leaves the buttons below in place.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(0);
    column->addLayout(m_rowsLayout);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kRowSpacing);
    m_addServer = makeBorderlessButton(text(cs::kAddServerText), section);
    m_addServer->setToolTip(tr("Add a new server destination"));
    connect(m_addServer, &QPushButton::clicked, m_model, [this] { m_model->addServer(); });
    buttons->addWidget(m_addServer);
    buttons->addStretch(1);
    m_remove = makeBorderlessButton(text(cs::kRemoveText), section);
    m_remove->setToolTip(tr("Remove the selected server"));
    connect(m_remove, &QPushButton::clicked, m_model, [this] { m_model->requestRemoval(); });
    buttons->addWidget(m_remove);
    column->addLayout(buttons);
    return settingsSection.widget;
}

// The text fields are connected through textEdited, which QLineEdit emits for the user's input but
// not for setText(). Switching them to textChanged would make each render depend on the signal
// blocker in showText().
QWidget* ConnectionSettingsView::makeDetailsSection()
{
    const SettingsSection settingsSection =
        makeSettingsSection(text(cs::kServerDetailsSection), this);
    QWidget* section = settingsSection.card;
    m_detailsForm = addSettingsForm(settingsSection.content);

    m_name = makeField(cs::kNameField, section);
    connect(m_name, &QLineEdit::textEdited, m_model, &ConnectionSettingsViewModel::setName);
    m_detailsForm->addRow(text(cs::kNameField.label), m_name);

    m_server = makeField(cs::kServerField, section);
    connect(m_server, &QLineEdit::textEdited, m_model, &ConnectionSettingsViewModel::setServerURL);
    m_detailsForm->addRow(text(cs::kServerField.label), m_server);
    // Gets both the form and the field, whose row has just been added. render() sets its text, and
    // bringRefusedFieldToUser() scrolls to it.
    m_serverReason = new FieldReason(*m_detailsForm, *m_server);

    m_port = makeField(cs::kPortField, section);
    m_port->setFixedWidth(kPortFieldWidth);
    connect(m_port, &QLineEdit::textEdited, m_model, &ConnectionSettingsViewModel::setPort);
    m_detailsForm->addRow(text(cs::kPortField.label), m_port);

    m_mountpoint = makeField(cs::kMountpointField, section);
    connect(
        m_mountpoint, &QLineEdit::textEdited, m_model, &ConnectionSettingsViewModel::setMountpoint);
    m_detailsForm->addRow(text(cs::kMountpointField.label), m_mountpoint);

    m_username = makeField(cs::kUsernameField, section);
    connect(m_username, &QLineEdit::textEdited, m_model, &ConnectionSettingsViewModel::setUsername);
    m_detailsForm->addRow(text(cs::kUsernameField.label), m_username);

    // The key is a secret: masked, never copied out of the field, and not kept by the input
    // method's history.
    m_streamKey = makeField(cs::kStreamKeyField, section);
    m_streamKey->setEchoMode(QLineEdit::Password);
    m_streamKey->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                     Qt::ImhNoPredictiveText);
    connect(
        m_streamKey, &QLineEdit::textEdited, m_model, &ConnectionSettingsViewModel::setStreamKey);
    m_keyProvided = makePlainLabel(
        Theme::font(Theme::FontRole::caption), section, text(cs::kStreamKeyProvidedText));
    // The masked field and the caption share one form cell under the same label. render() shows
    // just one of them, depending on showStreamKeyField.
    auto* key = new QWidget(section);
    auto* keyRow = makeRow(key, 0);
    keyRow->addWidget(m_streamKey);
    keyRow->addWidget(m_keyProvided);
    m_detailsForm->addRow(text(cs::kStreamKeyField.label), key);

    m_apiBase = makeField(cs::kApiBaseField, section);
    connect(
        m_apiBase, &QLineEdit::textEdited, m_model, &ConnectionSettingsViewModel::setApiBaseURL);
    m_detailsForm->addRow(text(cs::kApiBaseField.label), m_apiBase);

    m_useTLS = new Switch(section);
    m_useTLS->setToolTip(text(cs::kUseTLSHelp));
    m_useTLS->setAccessibleName(text(cs::kUseTLSText));
    connect(m_useTLS, &Switch::toggled, m_model, &ConnectionSettingsViewModel::setUseTLS);
    addSwitchRow(settingsSection.content, text(cs::kUseTLSText), m_useTLS);
    return settingsSection.widget;
}

QWidget* ConnectionSettingsView::makeQualitySection()
{
    const SettingsSection settingsSection = makeSettingsSection(text(cs::kQualitySection), this);
    QWidget* section = settingsSection.card;
    QFormLayout* form = addSettingsForm(settingsSection.content);
    QStringList presets;
    // The segments follow the order of allQualityPresets(), and that order is the only link
    // between an index and a preset: the handler below looks the index up in the same list, and
    // renderFields() does the reverse with indexOf().
    for (const StreamConfig::QualityPreset preset : model::allQualityPresets()) {
        presets << model::displayName(preset);
    }
    m_preset = new SegmentedPicker(presets, text(cs::kPresetLabel), section);
    m_preset->setToolTips(text(cs::kPresetHelp));
    connect(m_preset, &SegmentedPicker::activated, m_model, [this](int index) {
        // value() answers a default-constructed preset for an index outside the list, where at()
        // would assert.
        m_model->setQualityPreset(model::allQualityPresets().value(index));
    });
    form->addRow(text(cs::kPresetLabel), m_preset);
    m_presetDescription = makeNote({}, section);
    form->addRow(m_presetDescription);
    // Its text comes from render(), its colour from renderColours() through m_notes.
    m_notes.push_back(m_presetDescription);
    return settingsSection.widget;
}

QWidget* ConnectionSettingsView::makeEncodingSection()
{
    const SettingsSection settingsSection = makeSettingsSection(text(cs::kEncodingSection), this);
    QWidget* section = settingsSection.card;
    QFormLayout* form = addSettingsForm(settingsSection.content);
    QStringList codecs;
    // As with the presets, a codec is identified by its position in allContentTypes(), so filling,
    // handler and renderFields() must all use that list.
    for (const StreamConfig::ContentType type : model::allContentTypes()) {
        codecs << model::displayName(type);
    }
    m_codec = new SegmentedPicker(codecs, text(cs::kCodecLabel), section);
    m_codec->setToolTips(text(cs::kCodecHelp));
    connect(m_codec, &SegmentedPicker::activated, m_model, [this](int index) {
        m_model->setContentType(model::allContentTypes().value(index));
    });
    form->addRow(text(cs::kCodecLabel), m_codec);

    m_bitrate = new QComboBox(section);
    m_bitrate->setToolTip(text(cs::kBitrateHelp));
    m_bitrate->setAccessibleName(text(cs::kBitrateLabel));
    // Item i stands for kBitrateChoices[i]. An extra item or a sorted box would make the handler
    // below pick the wrong bitrate.
    for (const std::int64_t choice : cs::kBitrateChoices) {
        m_bitrate->addItem(cs::bitrateChoiceText(choice));
    }
    // QComboBox emits activated for the user's choice only, not for setCurrentIndex(), so render()
    // can move the selection without a blocker. The range check keeps an index of -1, which would
    // turn into a huge std::size_t, away from at().
    connect(m_bitrate, &QComboBox::activated, m_model, [this](int index) {
        if (index >= 0 && index < static_cast<int>(cs::kBitrateChoices.size())) {
            m_model->setBitrate(cs::kBitrateChoices.at(static_cast<std::size_t>(index)));
        }
    });
    form->addRow(text(cs::kBitrateLabel), m_bitrate);
    m_codecDescription = makeNote({}, section);
    form->addRow(m_codecDescription);
    m_notes.push_back(m_codecDescription);
    return settingsSection.widget;
}

// Puts the button and the busy bar on the left and the result on the right, pushed apart by the
// stretch. render() shows the bar while a test runs, and the icon and text only when there is a
// result.
QWidget* ConnectionSettingsView::makeTestSection()
{
    // The test belongs to the server above it: a card without a title of its own.
    const SettingsSection settingsSection = makeSettingsSection({}, this);
    QWidget* section = settingsSection.card;
    auto* row = new QHBoxLayout;
    row->setSpacing(kRowSpacing);
    settingsSection.content->addLayout(row);
    m_testButton = new QPushButton(text(cs::kTestButtonText), section);
    m_testButton->setToolTip(text(cs::kTestButtonHelp));
    connect(m_testButton, &QPushButton::clicked, m_model, [this] { m_model->testConnection(); });
    row->addWidget(m_testButton);
    // A busy bar: the test has no progress to tell, only that it runs.
    m_testProgress = new QProgressBar(section);
    m_testProgress->setRange(0, 0);
    m_testProgress->setTextVisible(false);
    m_testProgress->setFixedWidth(kProgressWidth);
    m_testProgress->setAccessibleName(text(cs::kTestButtonText));
    row->addSpacing(kProgressMargin);
    row->addWidget(m_testProgress);
    row->addStretch(1);
    m_resultIcon = new QLabel(section);
    // The fixed size also sets the size of the pixmap that renderTestResultColours() draws.
    m_resultIcon->setFixedSize(kResultIconSize, kResultIconSize);
    row->addWidget(m_resultIcon);
    m_resultText = makePlainLabel(Theme::font(Theme::FontRole::caption), section);
    m_resultText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A refused address's reason is longer than the row is wide: it wraps.
    m_resultText->setWordWrap(true);
    row->addWidget(m_resultText);
    return settingsSection.widget;
}

// These two switches are not among the sections that render() hides through
// showDestinationSections, and their values come straight from the model instead of from the edits
// of the selected server.
QWidget* ConnectionSettingsView::makeBehaviourSection()
{
    const SettingsSection settingsSection = makeSettingsSection(text(cs::kBehaviorSection), this);
    QWidget* section = settingsSection.card;
    QVBoxLayout* column = settingsSection.content;
    m_keepInMenuBar = new Switch(section);
    m_keepInMenuBar->setToolTip(text(cs::kKeepInMenuBarHelp));
    m_keepInMenuBar->setAccessibleName(text(cs::kKeepInMenuBarText));
    connect(
        m_keepInMenuBar, &Switch::toggled, m_model, &ConnectionSettingsViewModel::setKeepInMenuBar);
    addSwitchRow(column, text(cs::kKeepInMenuBarText), m_keepInMenuBar);
    m_notes.push_back(makeNote(text(cs::kKeepInMenuBarNote), section));
    column->addWidget(m_notes.back());

    m_adaptiveBitrate = new Switch(section);
    m_adaptiveBitrate->setToolTip(text(cs::kAdaptiveBitrateHelp));
    m_adaptiveBitrate->setAccessibleName(text(cs::kAdaptiveBitrateText));
    connect(m_adaptiveBitrate,
            &Switch::toggled,
            m_model,
            &ConnectionSettingsViewModel::setAdaptiveBitrate);
    addSwitchRow(column, text(cs::kAdaptiveBitrateText), m_adaptiveBitrate);
    m_notes.push_back(makeNote(text(cs::kAdaptiveBitrateNote), section));
    column->addWidget(m_notes.back());
    return settingsSection.widget;
}

QWidget* ConnectionSettingsView::makeSaveRow()
{
    // The tab's closing button stands at the foot of the column, on the window, in no card.
    auto* holder = new QWidget(this);
    QHBoxLayout* row = makeRow(holder, kRowSpacing);
    row->addStretch(1);
    m_save = new QPushButton(text(cs::kSaveText), holder);
    m_save->setToolTip(text(cs::kSaveHelp));
    // The view does not close anything itself. What follows a click comes back through the model's
    // closeRequested and editsRefused signals, which the constructor connects.
    connect(m_save, &QPushButton::clicked, m_model, &ConnectionSettingsViewModel::save);
    row->addWidget(m_save);
    return holder;
}

void ConnectionSettingsView::setUpdatesSection(QWidget* content)
{
    embed(m_updates, content);
}

void ConnectionSettingsView::setDiagnosticsSection(QWidget* content)
{
    embed(m_diagnostics, content);
}

// Null is a valid argument: the slot is then hidden as a whole, so no empty section remains in the
// column.
void ConnectionSettingsView::embed(const SettingsSection& section, QWidget* content)
{
    placeInSection(section, content);
    section.widget->setVisible(content != nullptr);
}

// Qt marks a show as spontaneous when it comes from the window system. A show made by the program,
// such as the first one or a return to a hidden page, is not, and makes the model load afresh.
void ConnectionSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new appearance: reloading then would throw
    // away every edit not yet applied.
    if (!event->spontaneous()) {
        m_model->appear();
    }
}

// Runs on each change of the model, also in the middle of typing, so it must be repeatable: equal
// texts are left alone, rows are reused and the removal question is asked only once. The
// presentation is fetched once at the top, so all parts show the same state.
void ConnectionSettingsView::render()
{
    const ConnectionSettingsPresentation shown = m_model->presentation();
    m_hostedAdd->setVisible(shown.showHostedAddButton);
    renderRows(shown);
    m_remove->setVisible(shown.showRemoveButton);

    m_details->setVisible(shown.showDestinationSections);
    m_quality->setVisible(shown.showDestinationSections);
    m_encoding->setVisible(shown.showDestinationSections);
    m_test->setVisible(shown.showDestinationSections);
    m_streamKey->setVisible(shown.showStreamKeyField);
    m_keyProvided->setVisible(!shown.showStreamKeyField);
    renderFields();
    m_serverReason->setReason(shown.serverFieldProblem);
    m_presetDescription->setText(shown.qualityDescription);
    m_codecDescription->setText(shown.codecDescription);
    // An index into kBitrateChoices, in the order in which the items were added.
    if (m_bitrate->currentIndex() != shown.bitrateChoice) {
        m_bitrate->setCurrentIndex(shown.bitrateChoice);
    }

    m_testButton->setEnabled(shown.testButtonEnabled);
    m_testProgress->setVisible(shown.showTestProgress);
    m_resultIcon->setVisible(shown.testResult.has_value());
    m_resultText->setVisible(shown.testResult.has_value());
    // Emptied when there is no result, so the hidden label does not keep the text of an earlier
    // test.
    m_resultText->setText(shown.testResult ? shown.testResult->text : QString());

    {
        // Both blockers last until the closing brace, so that writing the model's values into the
        // switches does not call its setters again.
        const QSignalBlocker quietKeep(m_keepInMenuBar);
        m_keepInMenuBar->setChecked(m_model->keepInMenuBar());
        const QSignalBlocker quietAdaptive(m_adaptiveBitrate);
        m_adaptiveBitrate->setChecked(m_model->adaptiveBitrate());
    }
    // Must be stored before the next call, which reads the test result from m_shown and would
    // otherwise colour the previous one.
    m_shown = shown;
    renderTestResultColours();

    // The model goes on asking for confirmation while the box is open, and render() may run many
    // times meanwhile. The pointer becomes null once the box is deleted, so a second box cannot
    // open over the first.
    if (shown.showRemoveConfirmation && m_confirmation.isNull()) {
        askToRemove();
    }
}

// Adjusts the number of row widgets at the end of the list, then fills them all again. A widget
// therefore belongs to a position, not to a server: when A is removed from A, B, C, the third
// widget goes and the first two now show B and C.
void ConnectionSettingsView::renderRows(const ConnectionSettingsPresentation& shown)
{
    while (m_rows.size() > shown.rows.size()) {
        // Deleting the widget also takes it out of the layout and ends its connections.
        delete m_rows.back();
        m_rows.pop_back();
    }
    while (m_rows.size() < shown.rows.size()) {
        auto* row = new DestinationRowView(this);
        // The id comes with the signal and is not captured, because the same row may show another
        // server after a later render.
        connect(row, &DestinationRowView::selected, m_model, [this](const QUuid& id) {
            m_model->selectDestination(id);
        });
        connect(
            row,
            &DestinationRowView::enabledToggled,
            m_model,
            [this](const QUuid& id, bool enabled) { m_model->setDestinationEnabled(id, enabled); });
        m_rowsLayout->addWidget(row);
        m_rows.push_back(row);
    }
    // Both lists have the same length after the two loops, so one index serves both.
    for (std::size_t i = 0; i < shown.rows.size(); ++i) {
        m_rows[i]->render(shown.rows[i]);
    }
}

// Shows the model's edits, not the stored destination, so a value that the model filtered while it
// was typed appears here in its filtered form.
void ConnectionSettingsView::renderFields()
{
    const DestinationEdits& edits = m_model->edits();
    showText(m_name, edits.name);
    showText(m_server, edits.serverURL);
    showText(m_port, edits.port);
    showText(m_mountpoint, edits.mountpoint);
    showText(m_username, edits.username);
    showText(m_streamKey, edits.streamKey);
    showText(m_apiBase, edits.apiBaseURL);
    {
        // Without the blocker this write could return to setUseTLS() as if the user had moved the
        // switch.
        const QSignalBlocker quiet(m_useTLS);
        m_useTLS->setChecked(edits.useTLS);
    }
    // indexOf() finds the segment, since the segments were built from this same list; a value that
    // is not in it gives -1.
    m_preset->setCurrentIndex(
        static_cast<int>(model::allQualityPresets().indexOf(edits.qualityPreset)));
    m_codec->setCurrentIndex(static_cast<int>(model::allContentTypes().indexOf(edits.contentType)));
}

// Sets everything that depends on the palette and leaves the content alone. Icons are included
// because their colour is part of the picture, so they have to be made again for a new palette.
void ConnectionSettingsView::renderColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    for (QLabel* note : m_notes) {
        setTextColour(note, secondary);
    }
    setTextColour(m_keyProvided, secondary);
    m_addServer->setIcon(
        IconProvider::icon(text(cs::kAddServerSymbol), Theme::color(ThemeColor::accent, colours)));
    const QColor destructive = Theme::textColor(ThemeColor::red, colours);
    m_remove->setIcon(IconProvider::icon(text(cs::kRemoveSymbol), destructive));
    // A push button draws its caption in the ButtonText role, so the role is named here.
    setTextColour(m_remove, destructive, QPalette::ButtonText);
    setProminent(m_save);
    colourSectionTitles(this);
    renderTestResultColours();
}

// Called by render() for a new result and by renderColours() for a new palette. Without a result
// it does nothing, as render() has hidden both labels.
void ConnectionSettingsView::renderTestResultColours()
{
    if (m_shown.testResult) {
        const QColor tint = Theme::textColor(m_shown.testResult->colour, palette());
        m_resultIcon->setPixmap(IconProvider::pixmap(
            m_shown.testResult->symbol, m_resultIcon->size(), tint, devicePixelRatioF()));
        setTextColour(m_resultText, tint);
    }
}

// Opened by render() when the model wants a removal confirmed. The model waits for exactly one
// answer, confirmRemoval() or cancelRemoval(), and the handler below gives it however the box is
// closed.
void ConnectionSettingsView::askToRemove()
{
    // Asked over the settings window without blocking it; the answer arrives in finished().
    m_confirmation = new MessageBox(QMessageBox::Warning,
                                    text(cs::kRemoveConfirmationTitle),
                                    text(cs::kRemoveConfirmationTitle),
                                    {},
                                    this);
    m_confirmation->setWindowModality(Qt::WindowModal);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove =
        m_confirmation->addButton(text(cs::kRemoveText), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Enter does not remove the server.
    m_confirmation->setDefaultButton(
        m_confirmation->addButton(text(cs::kCancelRemovalText), QMessageBox::RejectRole));
    // Only a click on the remove button confirms; Escape or closing the box counts as cancelling.
    // The captured button is merely compared, never dereferenced.
    connect(m_confirmation, &QMessageBox::finished, m_model, [this, remove] {
        if (m_confirmation != nullptr && m_confirmation->clickedButton() == remove) {
            m_model->confirmRemoval();
        } else {
            m_model->cancelRemoval();
        }
    });
    openSheet(*m_confirmation);
}

// Runs when the model refuses the edits: scrolls the field and its reason into view and puts the
// cursor in the field. A new DetailsField needs a case of its own here, as a field without one
// ends at the null check and nothing moves.
void ConnectionSettingsView::bringRefusedFieldToUser(cs::DetailsField field)
{
    QLineEdit* refused = nullptr;
    QWidget* reason = nullptr;
    switch (field) {
    case cs::DetailsField::serverAddress:
        refused = m_server;
        reason = m_serverReason;
        break;
    }
    if (refused == nullptr) {
        return;
    }
    // The reason's row has just been shown: the layouts place it before the page is scrolled
    // to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The view does not know its container, so it looks upwards for the nearest scroll area. If
    // there is none, the loop runs out and only the focus is set.
    for (QWidget* above = parentWidget(); above != nullptr; above = above->parentWidget()) {
        if (auto* page = qobject_cast<QScrollArea*>(above)) {
            // The field last: should the two not fit together, the field is the one seen.
            page->ensureWidgetVisible(reason);
            page->ensureWidgetVisible(refused);
            break;
        }
    }
    // With this reason QLineEdit does not select its whole text, as it does when reached by Tab,
    // so the next key does not overwrite the refused address.
    refused->setFocus(Qt::OtherFocusReason);
}

// Repeats the colour pass alone. The last test result is taken from m_shown, so the model is not
// asked and unsaved edits are not touched.
void ConnectionSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
