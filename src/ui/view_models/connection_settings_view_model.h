#pragma once

#include "model/server_destination.h"
#include "model/stream_config.h"
#include "ui/view_models/server_connection_test.h"
#include "ui/view_models/theme_color.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::common {
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::ui {

// The "Connection" tab of the settings: the editor of the destination list. Edits are held here
// and reach the shared destinations only when another row is selected, a destination is added,
// or "Save" is pressed, and only with a server address that is a host name or an IP address
// alone once trimmed (or none), which is applied trimmed; the list is stored by every add and
// removal and by "Save". A stream key
// that reaches the selected destination after it was loaded (the keyring answers whenever it
// does) takes the key field while the field is as loaded, so that no edit writes the emptiness
// it showed before over the key.

namespace connection_settings {

inline constexpr char16_t kAccountSection[] = u"Account";
inline constexpr char16_t kHostedAddText[] = u"Add Zelvor Online Server";
inline constexpr char16_t kHostedAddHelp[] =
    u"Add a pre-configured Zelvor Online server destination";
inline constexpr char16_t kServersSection[] = u"Servers";
inline constexpr char16_t kAddServerText[] = u"Add Server";
inline constexpr char16_t kAddServerSymbol[] = u"plus";
inline constexpr char16_t kRemoveText[] = u"Remove";
inline constexpr char16_t kRemoveSymbol[] = u"minus";
inline constexpr char16_t kRemoveConfirmationTitle[] = u"Remove this server?";
inline constexpr char16_t kCancelRemovalText[] = u"Cancel";
inline constexpr char16_t kServerDetailsSection[] = u"Server Details";
inline constexpr char16_t kQualitySection[] = u"Quality";
inline constexpr char16_t kEncodingSection[] = u"Encoding";
inline constexpr char16_t kBehaviorSection[] = u"Behavior";
inline constexpr char16_t kUpdatesSection[] = u"Updates";
inline constexpr char16_t kDiagnosticsSection[] = u"Diagnostics";

/// One text field of "Server Details".
struct FieldTexts
{
    const char16_t* label;
    const char16_t* placeholder;
    const char16_t* help;
};
inline constexpr FieldTexts kNameField{
    u"Name", u"e.g. Local Dev", u"A friendly name for this server"};
inline constexpr FieldTexts kServerField{
    u"Server URL", u"e.g. icecast.example.com", u"Hostname of your Icecast streaming server"};
inline constexpr FieldTexts kPortField{
    u"Port", u"8080", u"Server port number (1\u201365535, default: 8080)"};
inline constexpr FieldTexts kMountpointField{
    u"Mountpoint", u"/live", u"Stream mountpoint path on the server (e.g. /live)"};
inline constexpr FieldTexts kUsernameField{
    u"Username", u"source", u"Icecast source username (usually 'source')"};
inline constexpr FieldTexts kStreamKeyField{
    u"Stream Key", u"Password", u"Password or stream key for authenticating with the server"};
inline constexpr FieldTexts kApiBaseField{
    u"API Base URL",
    u"https://api.example.com/api",
    u"Stream API endpoint for listener count and metadata (optional)"};
inline constexpr char16_t kStreamKeyProvidedText[] = u"Provided automatically when signed in";
inline constexpr char16_t kUseTLSText[] = u"Use TLS (HTTPS)";
inline constexpr char16_t kUseTLSHelp[] =
    u"Enable TLS encryption for the Icecast source connection";

inline constexpr char16_t kPresetLabel[] = u"Preset";
inline constexpr char16_t kPresetHelp[] =
    u"Choose a quality preset or select Custom for manual control";
inline constexpr char16_t kCodecLabel[] = u"Codec";
inline constexpr char16_t kCodecHelp[] = u"Audio codec for encoding the stream";
inline constexpr char16_t kBitrateLabel[] = u"Bitrate";
inline constexpr char16_t kBitrateHelp[] =
    u"Stream bitrate -- higher values mean better quality but more bandwidth";
/// The bitrates the picker offers, in bits per second.
inline constexpr std::array<std::int64_t, 6> kBitrateChoices{
    64000, 96000, 128000, 192000, 256000, 320000};

inline constexpr char16_t kTestButtonText[] = u"Test Connection";
inline constexpr char16_t kTestButtonHelp[] = u"Test the connection to the selected server";
inline constexpr char16_t kTestSuccessSymbol[] = u"checkmark.circle.fill";
inline constexpr char16_t kTestFailureSymbol[] = u"xmark.circle.fill";

inline constexpr char16_t kKeepInMenuBarText[] = u"Keep in System Tray";
inline constexpr char16_t kKeepInMenuBarHelp[] =
    u"Keep the app running in the system tray when the main window is closed";
inline constexpr char16_t kKeepInMenuBarNote[] =
    u"When enabled, closing the main window keeps the app accessible from the tray icon.";
inline constexpr char16_t kAdaptiveBitrateText[] = u"Adaptive Bitrate";
inline constexpr char16_t kAdaptiveBitrateHelp[] =
    u"Automatically adjust bitrate based on network conditions";
inline constexpr char16_t kAdaptiveBitrateNote[] =
    u"When enabled, the bitrate will be reduced if network throughput drops, and restored when "
    u"conditions improve.";
inline constexpr char16_t kSaveText[] = u"Save";
inline constexpr char16_t kSaveHelp[] = u"Save settings and close the preferences window";

/// A field of "Server Details" whose text can be refused when the edits are applied. Only the
/// server address has a rule there: the port and the mountpoint are made valid as they are
/// typed, and the other fields take any text.
enum class DetailsField
{
    serverAddress,
};

/// The reason by the server field for a typed address, or none. The white space around it does
/// not count; an empty field (no server yet) and a host name or an IP address alone are taken.
/// Any other is refused with the rule's reason (model::serverAddressReason), the one the
/// connection test and the local API give: a broadcast would look it up as a host name and
/// never find it.
std::optional<QString> serverAddressProblem(const QString& typed);
/// The reason as the field is typed on: a reason shown follows the text (and goes once the text
/// is taken); none appears while typing.
std::optional<QString> serverAddressProblemWhileTyping(const std::optional<QString>& shown,
                                                       const QString& typed);

/// "N kbps" for a bitrate choice.
QString bitrateChoiceText(std::int64_t bitsPerSecond);
/// The codec's description under the codec picker.
QString codecDescription(model::StreamConfig::ContentType type);

} // namespace connection_settings

/// The port field as the user types: only numeric characters stay (numerals of other scripts
/// too), and a number of 65536 or more becomes "65535". A digit string too long for a 64-bit
/// number stays as it is.
QString filterPortText(const QString& text);
/// The mountpoint field as the user types: spaces and tabs at both ends go; a text that is left
/// and does not begin with "/" gets one. Otherwise the text stays as typed, blanks included.
QString filterMountpointText(const QString& text);
/// The mountpoint as applied: trimmed of spaces and tabs, "/live" when empty, with a leading "/".
QString normalizedMountpointText(const QString& text);
/// The first of the low, medium, high and lossless presets whose codec and bitrate these are
/// (Opus and its bitrate); custom when none.
model::StreamConfig::QualityPreset presetMatching(model::StreamConfig::ContentType type,
                                                  std::int64_t bitrate);

/// The fields of the destination being edited, as typed.
struct DestinationEdits
{
    QString name;
    QString serverURL;
    QString port;
    QString mountpoint;
    QString username;
    QString streamKey; ///< a secret: never logged, never written to the settings file
    model::StreamConfig::ContentType contentType = model::StreamConfig::ContentType::opus;
    std::int64_t bitrate = 128000;
    model::StreamConfig::QualityPreset qualityPreset = model::StreamConfig::QualityPreset::medium;
    QString apiBaseURL;
    bool useTLS = false;

    friend bool operator==(const DestinationEdits&, const DestinationEdits&) = default;
};

/// One row of the destination list.
struct DestinationRow
{
    QUuid id;
    QString name;
    ThemeColor statusColour = ThemeColor::grey;
    bool isEnabled = true;
    bool isSelected = false;
};

/// The outcome shown in the test row.
struct TestResultPresentation
{
    QString text;
    QString symbol;
    ThemeColor colour = ThemeColor::green;
};

/// What the tab shows.
struct ConnectionSettingsPresentation
{
    bool showHostedAddButton = false;
    std::vector<DestinationRow> rows;
    bool showRemoveButton = false;
    /// "Server Details", "Quality", "Encoding" and the test row.
    bool showDestinationSections = false;
    /// The masked key field; otherwise the "provided automatically" row.
    bool showStreamKeyField = true;
    /// By the server field: why the edits were not applied (serverAddressProblem), if so.
    std::optional<QString> serverFieldProblem;
    QString qualityDescription;
    QString codecDescription;
    /// Index into kBitrateChoices; -1 when the bitrate is none of them.
    int bitrateChoice = -1;
    bool testButtonEnabled = false;
    bool showTestProgress = false;
    std::optional<TestResultPresentation> testResult;
    bool showRemoveConfirmation = false;
};

/// The settings' "Connection" tab without its widgets: the destination list's edit state and
/// its rules, the connection test on the edited values, and the two behaviour switches.
///
/// Thread: main.
class ConnectionSettingsViewModel final : public QObject
{
    Q_OBJECT
public:
    /// The controller and the settings outlive the view model.
    ConnectionSettingsViewModel(broadcast::BroadcasterState& state,
                                common::SettingsStore& settings,
                                ServerConnectionTest::Options testOptions = {},
                                QObject* parent = nullptr);

    ConnectionSettingsPresentation presentation() const;

    /// The tab appears: selects the first destination when none is selected, and loads the
    /// selected one into the edit fields.
    void appear();
    /// Whether the user is signed in to the hosted service.
    void setSignedIn(bool signedIn);

    std::optional<QUuid> selectedDestinationID() const { return m_selectedID; }
    const DestinationEdits& edits() const { return m_edits; }
    void setName(const QString& name);
    void setServerURL(const QString& serverURL);
    void setPort(const QString& port);
    void setMountpoint(const QString& mountpoint);
    void setUsername(const QString& username);
    void setStreamKey(const QString& streamKey);
    void setContentType(model::StreamConfig::ContentType type);
    void setBitrate(std::int64_t bitrate);
    void setQualityPreset(model::StreamConfig::QualityPreset preset);
    void setApiBaseURL(const QString& apiBaseURL);
    void setUseTLS(bool useTLS);

    /// A row was tapped: the edits go into the destination selected so far, then the tapped
    /// one is loaded. Edits whose server field is refused (serverAddressProblem) go nowhere:
    /// the field shows why and the selection stays; so for "Add Server", the hosted add and
    /// "Save", which then neither add, store nor close.
    void selectDestination(const QUuid& id);
    /// The row's switch; writes only a real change.
    void setDestinationEnabled(const QUuid& id, bool enabled);
    /// "Add Server": applies the edits, adds "New Server" (which stores the list), selects it.
    void addServer();
    /// The hosted-service destination, added like "Add Server".
    void addHostedServer();
    /// "Remove" asks first; confirmRemoval() removes the selected destination (which stores the
    /// list), discarding its pending edits, and selects the first one left.
    void requestRemoval();
    void confirmRemoval();
    void cancelRemoval();
    /// "Save": applies the edits, stores the whole list (keys into the keyring) and asks for the
    /// window to close.
    void save();

    /// Starts the connection test on the edited values; a server address that would be refused
    /// when saved ends it at once, its outcome the reason saving gives (serverAddressProblem).
    void testConnection();
    bool isTesting() const { return m_tester->isRunning(); }
    std::optional<ConnectionTestResult> testResult() const { return m_testResult; }

    bool keepInMenuBar() const;
    void setKeepInMenuBar(bool keep);
    bool adaptiveBitrate() const;
    void setAdaptiveBitrate(bool enabled);

Q_SIGNALS:
    /// Something the tab shows may have changed.
    void changed();
    /// "Save" asks for the settings window to close.
    void closeRequested();
    /// The edits were refused ("Save", a row, "Add Server" or the hosted add): `field` is the
    /// first refused field, whose reason shows by it (changed() has been emitted). The press
    /// then changes nothing else, so the tab brings that field and its reason to the user.
    void editsRefused(connection_settings::DetailsField field);
    void keepInMenuBarChanged(bool keep);

private:
    std::shared_ptr<model::ServerDestination> selectedDestination() const;
    void loadSelectedDestination();
    /// False, with the reason by the server field (changed() and editsRefused() emitted), when
    /// the edits were refused.
    bool applyEditsToSelected();
    void syncPresetFromManualChange();
    void addAndSelect(std::shared_ptr<model::ServerDestination> destination);
    void adoptArrivedKey();

    broadcast::BroadcasterState& m_state;
    common::SettingsStore& m_settings;
    ServerConnectionTest* m_tester = nullptr;
    std::optional<QUuid> m_selectedID;
    DestinationEdits m_edits;
    /// The selected destination's key as loaded into the edits.
    QString m_loadedStreamKey;
    std::optional<ConnectionTestResult> m_testResult;
    std::optional<QString> m_serverProblem;
    bool m_showDeleteConfirmation = false;
    bool m_signedIn = false;
};

} // namespace zelvor::ui
