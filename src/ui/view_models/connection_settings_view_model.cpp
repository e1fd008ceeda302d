/*
 * Edits one streaming destination at a time on a private copy of its fields and writes the copy
 * back only when asked. Loading fills the copy from the selected destination, the setters filter
 * and change it, and applying checks the server address before writing it all back. Selecting,
 * adding and saving apply first and stop if that is refused; removal skips it. Each visible change
 * ends in changed(), after which the view reads a fresh presentation() built from the copy, the
 * selection and the shared broadcaster state. The row switches and the two behaviour settings
 * bypass the copy and act at once.
 */
#include "ui/view_models/connection_settings_view_model.h"

#include "broadcast/broadcaster_state.h"
#include "common/settings_store.h"
#include "desktop/app_delegate.h"
#include "model/server_address.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "ui/view_models/connection_status_colour.h"
#include "ui/view_models/port_text.h"

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using model::StreamConfig;

namespace connection_settings {

QString bitrateChoiceText(std::int64_t bitsPerSecond)
{
    // Integer division drops the remainder: 128000 and 128500 both give "128 kbps".
    return QString::number(bitsPerSecond / 1000) + u" kbps"_s;
}

QString codecDescription(StreamConfig::ContentType type)
{
    switch (type) {
    case StreamConfig::ContentType::opus:
        return u"Opus provides the best audio quality at lower bitrates. Requires Ogg container. "
               u"Recommended for modern setups."_s;
    case StreamConfig::ContentType::mp3:
        return u"MP3 offers maximum compatibility with older players and hardware. Slightly "
               u"lower quality at the same bitrate."_s;
    case StreamConfig::ContentType::aac:
        return u"AAC (ADTS) is encoded in software and needs nothing else installed. Excellent "
               u"quality at modest bitrates."_s;
    }
    return {};
}

std::optional<QString> serverAddressProblem(const QString& typed)
{
    const QString address = model::trimmedServerAddress(typed);
    if (address.isEmpty()) {
        return std::nullopt;
    }
    return model::serverAddressReason(address);
}

std::optional<QString> serverAddressProblemWhileTyping(const std::optional<QString>& shown,
                                                       const QString& typed)
{
    // With no reason shown the text is not even checked, so a first reason can only come from
    // applyEditsToSelected(). Once the text is accepted the reason goes, and a later bad edit
    // stays quiet until the next apply.
    return shown ? serverAddressProblem(typed) : std::nullopt;
}

} // namespace connection_settings

namespace {

bool isBlank(QChar c)
{
    // Only the space and the tab count here; line breaks and other Unicode spaces are kept, unlike
    // with QString::trimmed().
    return c == u' ' || c == u'\t';
}

QString trimmedOfBlanks(const QString& text)
{
    // Each loop stops at the other's index, so a text of blanks alone ends with begin equal to end
    // and gives an empty string instead of a negative length.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace

QString filterPortText(const QString& text)
{
    QString kept;
    for (const QChar c : text) {
        // Signs, dots and letters are dropped one by one and the rest closes up: "80.5" becomes
        // "805" and "-1" becomes "1".
        if (c.isNumber()) {
            kept += c;
        }
    }
    // The upper limit applies to plain 0-9 only. The empty check is needed because all_of is true
    // for an empty range.
    const bool asciiDigits = !kept.isEmpty() && std::all_of(kept.begin(), kept.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    if (asciiDigits) {
        bool ok = false;
        const qlonglong value = kept.toLongLong(&ok);
        // "70000" becomes "65535", while "65535" and "0" pass unchanged. On 64-bit overflow ok is
        // false and the digits stay as typed.
        if (ok && value >= 65536) {
            return u"65535"_s;
        }
    }
    return kept;
}

QString filterMountpointText(const QString& text)
{
    const QString trimmed = trimmedOfBlanks(text);
    // The trimmed text is used only when a slash has to be added: " live" becomes "/live", but "
    // /live" comes back with its blank. normalizedMountpointText() removes that when the edits are
    // applied.
    if (!trimmed.isEmpty() && !trimmed.startsWith(u'/')) {
        return u'/' + trimmed;
    }
    return text;
}

QString normalizedMountpointText(const QString& text)
{
    const QString trimmed = trimmedOfBlanks(text);
    if (trimmed.isEmpty()) {
        return u"/live"_s;
    }
    return trimmed.startsWith(u'/') ? trimmed : u'/' + trimmed;
}

StreamConfig::QualityPreset presetMatching(StreamConfig::ContentType type, std::int64_t bitrate)
{
    // The presets stand for Opus only, so MP3 or AAC gives custom even at a bitrate that a preset
    // uses.
    if (type == StreamConfig::ContentType::opus) {
        for (const auto preset : {StreamConfig::QualityPreset::low,
                                  StreamConfig::QualityPreset::medium,
                                  StreamConfig::QualityPreset::high,
                                  StreamConfig::QualityPreset::lossless}) {
            if (model::bitrate(preset) == bitrate) {
                return preset;
            }
        }
    }
    return StreamConfig::QualityPreset::custom;
}

ConnectionSettingsViewModel::ConnectionSettingsViewModel(broadcast::BroadcasterState& state,
                                                         common::SettingsStore& settings,
                                                         ServerConnectionTest::Options testOptions,
                                                         QObject* parent)
    : QObject(parent), m_state(state), m_settings(settings),
      m_tester(new ServerConnectionTest(std::move(testOptions), this))
{
    // The running state is not copied here; presentation() asks the tester, so relaying the signal
    // is enough.
    connect(m_tester, &ServerConnectionTest::runningChanged, this, [this] { Q_EMIT changed(); });
    connect(m_tester,
            &ServerConnectionTest::finished,
            this,
            [this](const ConnectionTestResult& result) {
                // Stored before changed() is emitted, so a view that reads presentation() from its
                // slot already sees the outcome.
                m_testResult = result;
                Q_EMIT changed();
            });
    connect(&m_state,
            &broadcast::BroadcasterState::destinationsChanged,
            this,
            &ConnectionSettingsViewModel::adoptArrivedKey);
}

ConnectionSettingsPresentation ConnectionSettingsViewModel::presentation() const
{
    namespace cs = connection_settings;
    ConnectionSettingsPresentation p;
    p.showHostedAddButton = m_signedIn;
    for (const auto& destination : m_state.destinations()) {
        p.rows.push_back({destination->id(),
                          destination->name(),
                          connectionStatusColour(destination->connectionStatus()),
                          destination->isEnabled(),
                          m_selectedID == destination->id()});
    }
    // The button needs a selection and at least two destinations, so it is not offered for the
    // last one.
    p.showRemoveButton = m_selectedID.has_value() && m_state.destinations().size() >= 2;
    p.showDestinationSections = m_selectedID.has_value();
    p.showStreamKeyField = m_edits.apiBaseURL.isEmpty();
    p.serverFieldProblem = m_serverProblem;
    p.qualityDescription = model::description(m_edits.qualityPreset);
    p.codecDescription = cs::codecDescription(m_edits.contentType);
    // The position in the array is the picker's index: 128000 gives 2, while 100000 is not found
    // and gives -1.
    const auto* choice =
        std::find(cs::kBitrateChoices.begin(), cs::kBitrateChoices.end(), m_edits.bitrate);
    p.bitrateChoice = choice == cs::kBitrateChoices.end()
                          ? -1
                          : static_cast<int>(choice - cs::kBitrateChoices.begin());
    // Besides a server address that is more than white space, a test needs a stream key or an API
    // base URL, and no other test running.
    p.testButtonEnabled = !model::trimmedServerAddress(m_edits.serverURL).isEmpty() &&
                          (!m_edits.streamKey.isEmpty() || !m_edits.apiBaseURL.isEmpty()) &&
                          !isTesting();
    p.showTestProgress = isTesting();
    if (m_testResult) {
        p.testResult = m_testResult->isSuccess()
                           ? TestResultPresentation{m_testResult->text,
                                                    QString::fromUtf16(cs::kTestSuccessSymbol),
                                                    ThemeColor::green}
                           : TestResultPresentation{m_testResult->text,
                                                    QString::fromUtf16(cs::kTestFailureSymbol),
                                                    ThemeColor::red};
    }
    p.showRemoveConfirmation = m_showDeleteConfirmation;
    return p;
}

void ConnectionSettingsViewModel::appear()
{
    // An earlier selection is kept, but its fields are loaded again below, so edits not yet
    // applied are replaced by the destination's values.
    if (!m_selectedID && !m_state.destinations().isEmpty()) {
        m_selectedID = m_state.destinations().front()->id();
    }
    loadSelectedDestination();
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setSignedIn(bool signedIn)
{
    if (m_signedIn != signedIn) {
        m_signedIn = signedIn;
        Q_EMIT changed();
    }
}

// ---- Edit fields and their change rules ---------------------------------------------------------

void ConnectionSettingsViewModel::setName(const QString& name)
{
    m_edits.name = name;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setServerURL(const QString& serverURL)
{
    m_edits.serverURL = serverURL;
    m_serverProblem =
        connection_settings::serverAddressProblemWhileTyping(m_serverProblem, serverURL);
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setPort(const QString& port)
{
    // The stored text can differ from what was typed, as "80a" becomes "80". changed() is emitted
    // even when the stored text stays the same, so the view can correct its field.
    m_edits.port = filterPortText(port);
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setMountpoint(const QString& mountpoint)
{
    m_edits.mountpoint = filterMountpointText(mountpoint);
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setUsername(const QString& username)
{
    m_edits.username = username;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setStreamKey(const QString& streamKey)
{
    m_edits.streamKey = streamKey;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setContentType(StreamConfig::ContentType type)
{
    // Only a real change derives the preset again; choosing the current codec once more leaves a
    // preset picked as custom alone. Going from Opus to MP3 gives custom, and going back at a
    // preset's bitrate finds that preset again.
    if (m_edits.contentType != type) {
        m_edits.contentType = type;
        syncPresetFromManualChange();
    }
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setBitrate(std::int64_t bitrate)
{
    if (m_edits.bitrate != bitrate) {
        m_edits.bitrate = bitrate;
        syncPresetFromManualChange();
    }
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setQualityPreset(StreamConfig::QualityPreset preset)
{
    // Custom keeps the codec and bitrate and changes only the preset. It holds until the next
    // codec or bitrate change or the next load, since those derive the preset from the values.
    if (m_edits.qualityPreset != preset) {
        m_edits.qualityPreset = preset;
        if (preset != StreamConfig::QualityPreset::custom) {
            // Codec and bitrate follow the preset; matching them back settles on it again.
            m_edits.contentType = StreamConfig::ContentType::opus;
            m_edits.bitrate = model::bitrate(preset);
            syncPresetFromManualChange();
        }
    }
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setApiBaseURL(const QString& apiBaseURL)
{
    m_edits.apiBaseURL = apiBaseURL;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setUseTLS(bool useTLS)
{
    m_edits.useTLS = useTLS;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::syncPresetFromManualChange()
{
    m_edits.qualityPreset = presetMatching(m_edits.contentType, m_edits.bitrate);
}

// ---- Destinations ------------------------------------------------------------------------------

std::shared_ptr<model::ServerDestination> ConnectionSettingsViewModel::selectedDestination() const
{
    // Looked up by id on each call instead of keeping a pointer, so a destination that has left
    // the list gives null and callers must check for it.
    if (!m_selectedID) {
        return nullptr;
    }
    for (const auto& destination : m_state.destinations()) {
        if (destination->id() == *m_selectedID) {
            return destination;
        }
    }
    return nullptr;
}

void ConnectionSettingsViewModel::loadSelectedDestination()
{
    const auto destination = selectedDestination();
    if (!destination) {
        return;
    }
    const StreamConfig& config = destination->config();
    m_edits.name = destination->name();
    m_edits.serverURL = config.serverURL;
    // Stored values pass through the same filters as typed ones, so the fields follow one set of
    // rules wherever the text came from.
    m_edits.port = filterPortText(QString::number(config.port));
    m_edits.mountpoint = filterMountpointText(config.mountpoint);
    m_edits.username = config.username;
    m_edits.streamKey = config.streamKey;
    // The baseline for adoptArrivedKey(): while the field still equals it, the user has not
    // changed the key.
    m_loadedStreamKey = config.streamKey;
    m_edits.contentType = config.contentType;
    m_edits.bitrate = config.bitrate;
    m_edits.apiBaseURL = config.apiBaseURL;
    m_edits.useTLS = config.useTLS;
    // The configuration holds no preset that is read here, so it is worked out from the codec and
    // bitrate and has to follow both.
    syncPresetFromManualChange();
    // The test outcome and the refusal belong to the values just replaced.
    m_testResult.reset();
    m_serverProblem.reset();
}

bool ConnectionSettingsViewModel::applyEditsToSelected()
{
    const auto destination = selectedDestination();
    // Nothing selected means nothing to refuse. Returning true lets a first server be added to an
    // empty list.
    if (!destination) {
        return true;
    }
    // Checked before any write, so a refusal leaves the destination wholly as it was, including
    // its name and the other fields.
    m_serverProblem = connection_settings::serverAddressProblem(m_edits.serverURL);
    if (m_serverProblem) {
        Q_EMIT changed(); // the reason shows by the field
        Q_EMIT editsRefused(connection_settings::DetailsField::serverAddress);
        return false;
    }
    // The field then shows the address as it is stored.
    m_edits.serverURL = model::trimmedServerAddress(m_edits.serverURL);
    destination->setName(m_edits.name);
    // The port text, the mountpoint and an empty username are turned into usable values in the
    // configuration only; the edit fields keep their text until the next load.
    destination->editConfig([this](StreamConfig& config) {
        config.serverURL = m_edits.serverURL;
        config.port = portFromText(m_edits.port);
        config.mountpoint = normalizedMountpointText(m_edits.mountpoint);
        config.username = m_edits.username.isEmpty() ? u"source"_s : m_edits.username;
        config.streamKey = m_edits.streamKey;
        config.contentType = m_edits.contentType;
        config.bitrate = m_edits.bitrate;
        config.apiBaseURL = m_edits.apiBaseURL;
        config.useTLS = m_edits.useTLS;
    });
    return true;
}

void ConnectionSettingsViewModel::adoptArrivedKey()
{
    // Runs on any change to the destinations, so most of the work is deciding to do nothing. If
    // the key was loaded empty and one arrives while the field is still empty, the field takes it;
    // otherwise the next apply would write the empty text over it. If the user has typed
    // something, or the destination's key has not changed, the field stays.
    const auto destination = selectedDestination();
    // A key the user typed is theirs.
    if (!destination || m_edits.streamKey != m_loadedStreamKey ||
        destination->config().streamKey == m_loadedStreamKey) {
        return;
    }
    m_edits.streamKey = destination->config().streamKey;
    // The baseline moves along with the field, so a later key can be adopted in the same way.
    m_loadedStreamKey = m_edits.streamKey;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::selectDestination(const QUuid& id)
{
    // Has to come before m_selectedID changes, because the edits go to whichever destination is
    // selected. Tapping the selected row applies and reloads it, so an emptied mountpoint comes
    // back as "/live".
    if (!applyEditsToSelected()) {
        return;
    }
    m_selectedID = id;
    loadSelectedDestination();
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::setDestinationEnabled(const QUuid& id, bool enabled)
{
    for (const auto& destination : m_state.destinations()) {
        // Written straight to the destination, without waiting for the edits to be applied and
        // without selecting the row.
        if (destination->id() == id && destination->isEnabled() != enabled) {
            destination->setEnabled(enabled);
        }
    }
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::addAndSelect(
    std::shared_ptr<model::ServerDestination> destination)
{
    if (!applyEditsToSelected()) {
        return;
    }
    // Read before the move below, which leaves the pointer empty.
    const QUuid id = destination->id();
    m_state.addDestination(std::move(destination));
    m_selectedID = id;
    loadSelectedDestination();
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::addServer()
{
    addAndSelect(std::make_shared<model::ServerDestination>(
        QUuid::createUuid(), StreamConfig{}, u"New Server"_s, true));
}

void ConnectionSettingsViewModel::addHostedServer()
{
    // The destination is built before addAndSelect() checks the pending edits; if those are
    // refused it is dropped without joining the list.
    addAndSelect(m_state.makeZelvorOnlineDestination());
}

void ConnectionSettingsViewModel::requestRemoval()
{
    m_showDeleteConfirmation = true;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::cancelRemoval()
{
    m_showDeleteConfirmation = false;
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::confirmRemoval()
{
    m_showDeleteConfirmation = false;
    if (m_selectedID) {
        m_state.removeDestination(*m_selectedID);
        // Cleared first, so that an empty list ends with no selection and the detail sections
        // hidden.
        m_selectedID.reset();
        if (!m_state.destinations().isEmpty()) {
            m_selectedID = m_state.destinations().front()->id();
        }
        loadSelectedDestination();
    }
    Q_EMIT changed();
}

void ConnectionSettingsViewModel::save()
{
    // The shared list is what gets stored, so the edits must reach it first.
    if (!applyEditsToSelected()) {
        return;
    }
    m_state.saveDestinations();
    Q_EMIT changed();
    Q_EMIT closeRequested();
}

// ---- Connection test ----------------------------------------------------------------------------

void ConnectionSettingsViewModel::testConnection()
{
    if (model::trimmedServerAddress(m_edits.serverURL).isEmpty() || isTesting()) {
        return;
    }
    // Cleared before start(), since a refused address ends the test at once and its outcome must
    // not be wiped.
    m_testResult.reset();
    ConnectionTestRequest request;
    // The test takes the edited values without applying them. Port and mountpoint are converted as
    // applyEditsToSelected() does, so an empty mountpoint is tested as "/live".
    request.server = m_edits.serverURL;
    request.port = portFromText(m_edits.port);
    request.mountpoint = normalizedMountpointText(m_edits.mountpoint);
    request.username = m_edits.username;
    request.streamKey = m_edits.streamKey;
    request.contentType = m_edits.contentType;
    request.useTLS = m_edits.useTLS;
    m_tester->start(request);
    Q_EMIT changed();
}

// ---- Behaviour switches -------------------------------------------------------------------------

bool ConnectionSettingsViewModel::keepInMenuBar() const
{
    const QString key = QString::fromLatin1(desktop::AppDelegate::kMenuBarInsertedKey);
    // A key that was never written counts as on.
    return !m_settings.contains(key) || m_settings.value(key).toBool();
}

void ConnectionSettingsViewModel::setKeepInMenuBar(bool keep)
{
    // The second condition matters while the key is missing: switching on then matches the
    // default, yet it is still written, which makes the choice explicit.
    if (keepInMenuBar() == keep &&
        m_settings.contains(QString::fromLatin1(desktop::AppDelegate::kMenuBarInsertedKey))) {
        return;
    }
    m_settings.setValue(QString::fromLatin1(desktop::AppDelegate::kMenuBarInsertedKey), keep);
    Q_EMIT keepInMenuBarChanged(keep);
    Q_EMIT changed();
}

bool ConnectionSettingsViewModel::adaptiveBitrate() const
{
    return m_state.adaptiveBitrateManager().isEnabled();
}

void ConnectionSettingsViewModel::setAdaptiveBitrate(bool enabled)
{
    // Takes effect at once and is kept by the manager, so closing the tab without "Save" does not
    // undo it.
    m_state.adaptiveBitrateManager().setEnabled(enabled);
    Q_EMIT changed();
}

} // namespace zelvor::ui
