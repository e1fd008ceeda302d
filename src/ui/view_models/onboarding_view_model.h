#pragma once

#include "model/audio_source.h"
#include "model/stream_config.h"
#include "ui/view_models/banner_presentation.h"
#include "ui/view_models/server_connection_test.h"
#include "ui/view_models/theme_color.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::common {
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::ui {

// The first-run setup wizard: four steps (welcome, server connection, audio source, stream
// quality) that collect one Icecast server, the source to capture and a quality preset. "Finish"
// makes them the first destination (enabled, its key kept in the keyring), the chosen source and
// stores that the wizard has run; "Skip Setup" stores only that. Nothing else of what was typed
// outlives the wizard. Its controls carry no tooltips: every one says what it does.

namespace onboarding {

/// The settings key that records that the wizard has run (by "Finish" or "Skip Setup").
inline constexpr char kHasCompletedOnboardingKey[] = "hasCompletedOnboarding";

inline constexpr int kTotalSteps = 4;

/// The desktop adds the application's name after it.
inline constexpr char16_t kWindowTitle[] = u"Setup";

// Footer.
inline constexpr char16_t kSkipSetupText[] = u"Skip Setup";
inline constexpr char16_t kBackText[] = u"Back";
inline constexpr char16_t kGetStartedText[] = u"Get Started";
inline constexpr char16_t kNextText[] = u"Next";
inline constexpr char16_t kFinishText[] = u"Finish";

// Step 0, welcome.
inline constexpr char16_t kWelcomeTitle[] = u"Welcome to Zelvor Broadcaster";
inline constexpr char16_t kWelcomeSubtitle[] = u"Stream audio from your computer to the world";
inline constexpr char16_t kWelcomeBody[] =
    u"This setup wizard will help you configure your server connection, audio source, and stream "
    u"quality. You can change these settings at any time.";

// Step 1, server.
inline constexpr char16_t kServerSection[] = u"Server Connection";
inline constexpr char16_t kServerLabel[] = u"Server URL";
inline constexpr char16_t kPortLabel[] = u"Port";
inline constexpr char16_t kPortPlaceholder[] = u"8080";
inline constexpr char16_t kMountpointLabel[] = u"Mountpoint";
inline constexpr char16_t kMountpointPlaceholder[] = u"/live";
inline constexpr char16_t kUsernameLabel[] = u"Username";
inline constexpr char16_t kUsernamePlaceholder[] = u"source";
inline constexpr char16_t kStreamKeyLabel[] = u"Stream Key / Password";
inline constexpr char16_t kStreamKeyPlaceholder[] = u"Password";
inline constexpr char16_t kTestButtonText[] = u"Test Connection";
inline constexpr char16_t kSkipServerText[] = u"Skip for now";

// Step 2, audio source.
inline constexpr char16_t kSourceTitle[] = u"Audio Source";
inline constexpr char16_t kSourceTitleSymbol[] = u"waveform";
inline constexpr char16_t kRefreshText[] = u"Refresh Sources";
inline constexpr char16_t kRefreshSymbol[] = u"arrow.clockwise";
inline constexpr char16_t kSourceExplanation[] =
    u"Select the audio source you want to broadcast. You can change this at any time from the "
    u"main window.";
inline constexpr char16_t kSelectedSourceSymbol[] = u"checkmark.circle.fill";

// Step 3, quality.
inline constexpr char16_t kQualitySymbol[] = u"slider.horizontal.3";
inline constexpr char16_t kQualityTitle[] = u"Stream Quality";
inline constexpr char16_t kQualityExplanation[] =
    u"Choose a quality preset for your broadcast. Higher quality uses more bandwidth.";
inline constexpr char16_t kQualityPickerTitle[] = u"Quality";
inline constexpr char16_t kCodecLabel[] = u"Codec";
inline constexpr char16_t kBitrateLabel[] = u"Bitrate";
inline constexpr char16_t kUploadLabel[] = u"Est. Upload";

/// The presets the quality step offers, in order; custom is never offered.
inline constexpr std::array<model::StreamConfig::QualityPreset, 4> kPresets{
    model::StreamConfig::QualityPreset::low,
    model::StreamConfig::QualityPreset::medium,
    model::StreamConfig::QualityPreset::high,
    model::StreamConfig::QualityPreset::lossless,
};

/// The server field's placeholder: "e.g. " and an example host.
QString serverPlaceholder();
/// The upload a preset needs, in kilobytes per second: its kilobits per second with a tenth
/// added for the container and the connection, over 8.
double estimatedUploadKilobytesPerSecond(model::StreamConfig::QualityPreset preset);

} // namespace onboarding

enum class OnboardingStep
{
    welcome,
    server,
    audioSource,
    quality,
};

/// The fields of the server step, as typed.
struct OnboardingServerFields
{
    QString serverURL;
    QString port = QStringLiteral("8080");
    QString mountpoint = QStringLiteral("/live");
    QString username = QStringLiteral("source");
    QString streamKey; ///< a secret: never logged, never written to the settings file

    friend bool operator==(const OnboardingServerFields&, const OnboardingServerFields&) = default;
};

/// The configuration "Finish" gives the first destination from the typed fields and the preset:
/// the server address without the white space around it, the port by the editors' port rule, the
/// mountpoint as the editors apply it, "source" for an empty user name; Opus at the preset's
/// bitrate, no TLS, no hosted API.
model::StreamConfig onboardingConfig(const OnboardingServerFields& fields,
                                     model::StreamConfig::QualityPreset preset);

/// The footer under every step.
struct OnboardingFooter
{
    /// One per step; true for the step shown (drawn in the accent colour, the others faint).
    std::array<bool, onboarding::kTotalSteps> dots{};
    bool showBack = false;
    /// "Get Started", "Next" or "Finish".
    QString forwardText;
    bool forwardFinishes = false;
};

/// The outcome of the connection test as the server step shows it.
struct OnboardingTestResult
{
    QString text;
    QString symbol;
    ThemeColor colour = ThemeColor::green;

    friend bool operator==(const OnboardingTestResult&, const OnboardingTestResult&) = default;
};

/// One row of the source list.
struct OnboardingSourceRow
{
    model::AudioSource source;
    QString symbol;
    ThemeColor colour = ThemeColor::secondaryLabel;
    /// The source's name as its program gave it: plain text.
    QString name;
    /// "Captures all audio output from the system", the application's id, or nothing.
    QString detail;
    bool isSelected = false;
};

/// The detail panel of the quality step.
struct OnboardingQualityDetails
{
    QStringList presetLabels;
    int selectedPreset = 1;
    QString codec;
    QString bitrate;
    QString estimatedUpload;
    QString description;
};

struct OnboardingInputs
{
    OnboardingStep step = OnboardingStep::welcome;
    OnboardingServerFields fields;
    /// Why "Next" on the server step (or "Finish") refused the server field, if it did.
    std::optional<QString> serverProblem;
    bool isTesting = false;
    std::optional<ConnectionTestResult> testResult;
    QList<model::AudioSource> availableSources;
    std::optional<model::AudioSource> selectedSource;
    model::StreamConfig::QualityPreset preset = model::StreamConfig::QualityPreset::medium;
    /// The controller's current problem, which the main window's banner shows under the wizard.
    std::optional<QString> error;
    broadcast::BroadcasterErrorSeverity errorSeverity =
        broadcast::BroadcasterErrorSeverity::warning;
};

struct OnboardingPresentation
{
    OnboardingStep step = OnboardingStep::welcome;
    OnboardingFooter footer;
    /// By the server field: why "Next" stayed on the server step (or "Finish" stored nothing),
    /// if so.
    std::optional<QString> serverFieldProblem;
    bool testButtonEnabled = false;
    bool showTestProgress = false;
    std::optional<OnboardingTestResult> testResult;
    QList<OnboardingSourceRow> sourceRows;
    OnboardingQualityDetails quality;
    /// The main window's error banner, shown over the wizard's top while there is a problem to
    /// report: the window's own banner is under the wizard, where nobody sees it.
    std::optional<BannerPresentation> errorBanner;
};

OnboardingPresentation presentOnboarding(const OnboardingInputs& inputs);

/// The wizard without its widgets: the step shown, the typed fields, the connection test, the
/// chosen source and preset, and what "Finish" and "Skip Setup" store.
///
/// Thread: main.
class OnboardingViewModel final : public QObject
{
    Q_OBJECT
public:
    /// Starts on the welcome step with the default fields, the medium preset and the
    /// controller's source (all system audio when it has none). The controller and the settings
    /// outlive the view model.
    OnboardingViewModel(broadcast::BroadcasterState& state,
                        common::SettingsStore& settings,
                        ServerConnectionTest::Options testOptions = {},
                        QObject* parent = nullptr);

    OnboardingPresentation presentation() const;

    OnboardingStep step() const { return m_step; }
    /// "Get Started" and "Next": one step on; nothing on the last step. On the server step, a
    /// server field that is neither empty nor a host name or an IP address alone once trimmed
    /// (connection_settings::serverAddressProblem) keeps the wizard there, the reason by the
    /// field; a taken one is trimmed.
    void next();
    /// "Back": one step back; nothing on the first.
    void back();
    /// "Skip for now" on the server step: on to the audio source, testing, checking and storing
    /// nothing.
    void skipServerStep();

    const OnboardingServerFields& fields() const { return m_fields; }
    void setServerURL(const QString& serverURL);
    void setPort(const QString& port);
    void setMountpoint(const QString& mountpoint);
    void setUsername(const QString& username);
    void setStreamKey(const QString& streamKey);

    /// Tests the typed server without TLS; nothing when the server is empty or a test runs. The
    /// last outcome stays until the next test starts.
    void testConnection();
    bool isTesting() const { return m_tester->isRunning(); }

    const std::optional<model::AudioSource>& selectedSource() const { return m_selectedSource; }
    void selectSource(const model::AudioSource& source);
    /// Reads the capturable sources anew; the choice stays, listed or not.
    void refreshSources();

    model::StreamConfig::QualityPreset preset() const { return m_preset; }
    void setPreset(model::StreamConfig::QualityPreset preset);

    /// "Finish": the typed server becomes the first destination's configuration and that
    /// destination is enabled (with an empty list, a new enabled destination is the list); the
    /// list is stored (its keys in the keyring), the chosen source becomes the controller's, the
    /// wizard is marked as run, and the wizard asks to close. A server field that "Next" would
    /// refuse (reached by "Skip for now") stores nothing: the wizard goes back to the server
    /// step, where the field says why.
    void finish();
    /// "Skip Setup": marks the wizard as run and asks to close; nothing else is kept.
    void skip();

    /// The error banner's dismiss button: the controller's problem is dismissed, as from the
    /// main window.
    void dismissError();

Q_SIGNALS:
    /// Something the wizard shows may have changed.
    void changed();
    /// "Finish" or "Skip Setup": whoever shows the wizard closes it.
    void closeRequested();

private:
    /// One step on, whatever the fields hold.
    void advance();
    void markCompleted();

    broadcast::BroadcasterState& m_state;
    common::SettingsStore& m_settings;
    ServerConnectionTest* m_tester = nullptr;
    OnboardingStep m_step = OnboardingStep::welcome;
    OnboardingServerFields m_fields;
    std::optional<QString> m_serverProblem;
    std::optional<ConnectionTestResult> m_testResult;
    std::optional<model::AudioSource> m_selectedSource;
    model::StreamConfig::QualityPreset m_preset = model::StreamConfig::QualityPreset::medium;
};

} // namespace zelvor::ui
