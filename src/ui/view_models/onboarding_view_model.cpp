/*
 * Drives the setup wizard from typed fields to a stored destination. Setters and navigation change
 * the members and emit changed(); a view then calls presentation(), which gathers those members
 * and the broadcaster's current values and has free functions turn them into display data. The
 * connection test and the final step build their configuration with the same function, so both see
 * the same defaults. Until the final step succeeds, the fields, preset and chosen source live only
 * in this object; the broadcaster's destinations and selection are written there and nowhere
 * earlier.
 */
#include "ui/view_models/onboarding_view_model.h"

#include "broadcast/broadcaster_state.h"
#include "common/settings_store.h"
#include "model/server_address.h"
#include "ui/view_models/connection_settings_view_model.h"
#include "ui/view_models/port_text.h"
#include "ui/view_models/source_selector_presentation.h"
#include "ui/view_models/view_format.h"

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using model::StreamConfig;
using Preset = StreamConfig::QualityPreset;

namespace onboarding {

QString serverPlaceholder()
{
    // The same example host as the settings' server field.
    return QString::fromUtf16(connection_settings::kServerField.placeholder);
}

// The four offered presets return fixed figures, so a change to model::bitrate() does not reach
// them and they have to be updated by hand. The first, 8.8, is 64 kilobits per second × 1.1 / 8.
double estimatedUploadKilobytesPerSecond(Preset preset)
{
    switch (preset) {
    case Preset::low:
        return 8.8;
    case Preset::medium:
        return 17.6;
    case Preset::high:
        return 26.4;
    case Preset::lossless:
        return 44.0;
    case Preset::custom:
        break;
    }
    // Reached by custom, whose bitrate is in bits per second: 128000 would give 128 × 1.1 / 8 =
    // 17.6.
    return double(model::bitrate(preset)) / 1000.0 * 1.1 / 8.0;
}

} // namespace onboarding

StreamConfig onboardingConfig(const OnboardingServerFields& fields, Preset preset)
{
    StreamConfig config;
    config.serverURL = model::trimmedServerAddress(fields.serverURL);
    config.port = portFromText(fields.port);
    // Stored as typed (only an empty one becomes "/live"): the source client adds a missing
    // leading "/" on the wire, and the settings show the user what they typed.
    config.mountpoint = fields.mountpoint.isEmpty() ? u"/live"_s : fields.mountpoint;
    // Only a truly empty name is replaced; one made of spaces is kept as typed.
    config.username = fields.username.isEmpty() ? u"source"_s : fields.username;
    config.streamKey = fields.streamKey;
    config.contentType = StreamConfig::ContentType::opus;
    config.bitrate = model::bitrate(preset);
    // The wizard has no controls for these. Setting them here keeps the result independent of
    // StreamConfig's defaults, and finish() hands them to an existing first destination along with
    // the rest.
    config.keepInMenuBar = true;
    config.apiBaseURL.clear();
    config.useTLS = false;
    config.normalizeLoudness = false;
    return config;
}

namespace {

// Relies on the enumerators counting up from 0 in display order and on kTotalSteps matching their
// number. Step 0 has no Back and reads "Get Started", steps 1 and 2 have Back and "Next", and step
// 3 has Back and "Finish".
OnboardingFooter footerFor(OnboardingStep step)
{
    namespace ob = onboarding;
    const int index = int(step);
    OnboardingFooter footer;
    for (int i = 0; i < ob::kTotalSteps; ++i) {
        footer.dots.at(std::size_t(i)) = i == index;
    }
    footer.showBack = index >= 1;
    footer.forwardFinishes = index >= ob::kTotalSteps - 1;
    footer.forwardText = QString::fromUtf16(footer.forwardFinishes ? ob::kFinishText
                                            : index == 0           ? ob::kGetStartedText
                                                                   : ob::kNextText);
    return footer;
}

OnboardingSourceRow sourceRow(const model::AudioSource& source,
                              const std::optional<model::AudioSource>& selected)
{
    namespace ss = source_selector;
    OnboardingSourceRow row;
    row.source = source;
    row.symbol =
        QString::fromUtf16(source.isSystemWide ? ss::kSystemWideSymbol : ss::kApplicationSymbol);
    row.colour = source.isSystemWide ? ThemeColor::accent : ThemeColor::secondaryLabel;
    row.name = source.name;
    // An application without a bundle identifier leaves the detail empty.
    if (source.isSystemWide) {
        row.detail = QString::fromUtf16(ss::kSystemWideDetail);
    } else if (source.bundleIdentifier) {
        row.detail = *source.bundleIdentifier;
    }
    // With no selection, no row is marked.
    row.isSelected = selected && *selected == source;
    return row;
}

OnboardingQualityDetails qualityDetails(Preset preset)
{
    namespace ob = onboarding;
    OnboardingQualityDetails details;
    for (const Preset offered : ob::kPresets) {
        details.presetLabels.append(model::displayName(offered));
    }
    // The labels above follow the order of kPresets, so a position in that array is also a
    // position in the picker: medium gives 1. Custom is not in it and gives -1, no entry chosen.
    const auto* chosen = std::find(ob::kPresets.begin(), ob::kPresets.end(), preset);
    details.selectedPreset =
        chosen == ob::kPresets.end() ? -1 : static_cast<int>(chosen - ob::kPresets.begin());
    details.codec = model::displayName(StreamConfig::ContentType::opus);
    details.bitrate = format::kbps(model::bitrate(preset));
    details.estimatedUpload =
        format::approximateKilobytesPerSecond(ob::estimatedUploadKilobytesPerSecond(preset));
    details.description = model::description(preset);
    return details;
}

} // namespace

// Depends on its inputs alone and fills in the content of every step, whichever one is shown.
OnboardingPresentation presentOnboarding(const OnboardingInputs& inputs)
{
    namespace cs = connection_settings;
    OnboardingPresentation p;
    p.step = inputs.step;
    p.footer = footerFor(inputs.step);
    p.serverFieldProblem = inputs.serverProblem;
    // testConnection() repeats the address and running checks; the stream key is asked for only
    // here.
    p.testButtonEnabled = !model::trimmedServerAddress(inputs.fields.serverURL).isEmpty() &&
                          !inputs.fields.streamKey.isEmpty() && !inputs.isTesting;
    p.showTestProgress = inputs.isTesting;
    if (inputs.testResult) {
        const bool ok = inputs.testResult->isSuccess();
        p.testResult = OnboardingTestResult{
            inputs.testResult->text,
            QString::fromUtf16(ok ? cs::kTestSuccessSymbol : cs::kTestFailureSymbol),
            ok ? ThemeColor::green : ThemeColor::red};
    }
    // A chosen source that is missing from the list gets no row of its own, so then no row is
    // selected.
    for (const auto& source : inputs.availableSources) {
        p.sourceRows.append(sourceRow(source, inputs.selectedSource));
    }
    p.quality = qualityDetails(inputs.preset);
    if (inputs.error) {
        p.errorBanner = presentErrorBanner(inputs.error, inputs.errorSeverity);
    }
    return p;
}

// The broadcaster's source is copied once; later changes to it do not move the wizard's choice.
// The tester is a child of this object and is deleted with it.
OnboardingViewModel::OnboardingViewModel(broadcast::BroadcasterState& state,
                                         common::SettingsStore& settings,
                                         ServerConnectionTest::Options testOptions,
                                         QObject* parent)
    : QObject(parent), m_state(state), m_settings(settings),
      m_tester(new ServerConnectionTest(std::move(testOptions), this)),
      m_selectedSource(state.selectedSource().value_or(model::AudioSource::systemWide()))
{
    connect(m_tester, &ServerConnectionTest::runningChanged, this, [this] { Q_EMIT changed(); });
    connect(m_tester,
            &ServerConnectionTest::finished,
            this,
            [this](const ConnectionTestResult& result) {
                // Stored before changed() goes out, because a directly connected view reads
                // presentation() during the emit.
                m_testResult = result;
                Q_EMIT changed();
            });
    // These three signals are passed straight on: presentation() reads the values from the state
    // each time, so there is no copy here to update.
    connect(&m_state,
            &broadcast::BroadcasterState::availableSourcesChanged,
            this,
            &OnboardingViewModel::changed);
    connect(&m_state,
            &broadcast::BroadcasterState::lastErrorChanged,
            this,
            &OnboardingViewModel::changed);
    connect(&m_state,
            &broadcast::BroadcasterState::lastErrorSeverityChanged,
            this,
            &OnboardingViewModel::changed);
}

OnboardingPresentation OnboardingViewModel::presentation() const
{
    OnboardingInputs inputs;
    inputs.step = m_step;
    inputs.fields = m_fields;
    inputs.serverProblem = m_serverProblem;
    inputs.isTesting = isTesting();
    inputs.testResult = m_testResult;
    inputs.availableSources = m_state.availableSources();
    inputs.selectedSource = m_selectedSource;
    inputs.error = m_state.lastError();
    inputs.errorSeverity = m_state.lastErrorSeverity();
    inputs.preset = m_preset;
    return presentOnboarding(inputs);
}

// ---- Navigation ---------------------------------------------------------------------------------

void OnboardingViewModel::next()
{
    if (m_step == OnboardingStep::server) {
        // Refused here, by the field, rather than two steps later at "Finish".
        m_serverProblem = connection_settings::serverAddressProblem(m_fields.serverURL);
        if (m_serverProblem) {
            Q_EMIT changed();
            return;
        }
        // Written back only once accepted, so a refused address stays as typed for correction. The
        // changed() from advance() announces this edit too.
        m_fields.serverURL = model::trimmedServerAddress(m_fields.serverURL);
    }
    advance();
}

// The bound keeps the cast within the enumerators. At the last step nothing changes and nothing is
// emitted.
void OnboardingViewModel::advance()
{
    if (int(m_step) < onboarding::kTotalSteps - 1) {
        m_step = OnboardingStep(int(m_step) + 1);
        Q_EMIT changed();
    }
}

void OnboardingViewModel::back()
{
    if (int(m_step) > 0) {
        m_step = OnboardingStep(int(m_step) - 1);
        Q_EMIT changed();
    }
}

void OnboardingViewModel::skipServerStep()
{
    // Without this check, a call on another step would jump past that step. The address is left
    // unchecked in the fields, so finish() has to check it again.
    if (m_step == OnboardingStep::server) {
        advance();
    }
}

// ---- Server fields and the connection test ------------------------------------------------------

void OnboardingViewModel::setServerURL(const QString& serverURL)
{
    // Kept with any surrounding spaces, so the text does not change under the user's cursor;
    // trimming happens where the address is used.
    m_fields.serverURL = serverURL;
    // The current problem goes in with the new text, so the answer can depend on whether the field
    // was already refused.
    m_serverProblem =
        connection_settings::serverAddressProblemWhileTyping(m_serverProblem, serverURL);
    Q_EMIT changed();
}

void OnboardingViewModel::setPort(const QString& port)
{
    m_fields.port = port;
    Q_EMIT changed();
}

void OnboardingViewModel::setMountpoint(const QString& mountpoint)
{
    m_fields.mountpoint = mountpoint;
    Q_EMIT changed();
}

void OnboardingViewModel::setUsername(const QString& username)
{
    m_fields.username = username;
    Q_EMIT changed();
}

void OnboardingViewModel::setStreamKey(const QString& streamKey)
{
    m_fields.streamKey = streamKey;
    Q_EMIT changed();
}

void OnboardingViewModel::testConnection()
{
    // A call during a running test returns before the reset below, leaving that test undisturbed.
    if (model::trimmedServerAddress(m_fields.serverURL).isEmpty() || isTesting()) {
        return;
    }
    // Cleared before start(), so that the new outcome cannot be wiped, however soon it arrives.
    m_testResult.reset();
    // What "Finish" would store is what is tested; the wizard has no TLS switch.
    const StreamConfig config = onboardingConfig(m_fields, m_preset);
    // Filled from the config and not from the raw fields, so the fallbacks apply: a port of "abc"
    // and an empty mountpoint test 8080 and "/live".
    ConnectionTestRequest request;
    request.server = config.serverURL;
    request.port = config.port;
    request.mountpoint = config.mountpoint;
    request.username = config.username;
    request.streamKey = config.streamKey;
    request.contentType = config.contentType;
    request.useTLS = false;
    m_tester->start(request);
    Q_EMIT changed();
}

// ---- Source and quality -------------------------------------------------------------------------

void OnboardingViewModel::selectSource(const model::AudioSource& source)
{
    // Held here until finish() passes it to the broadcaster.
    m_selectedSource = source;
    Q_EMIT changed();
}

void OnboardingViewModel::refreshSources()
{
    m_state.refreshAudioSources();
    Q_EMIT changed();
}

void OnboardingViewModel::setPreset(Preset preset)
{
    if (m_preset != preset) {
        m_preset = preset;
        Q_EMIT changed();
    }
}

// ---- The end
// --------------------------------------------------------------------------------------

void OnboardingViewModel::finish()
{
    // Checked before anything is written, so a refusal leaves destinations, source and settings
    // untouched.
    m_serverProblem = connection_settings::serverAddressProblem(m_fields.serverURL);
    if (m_serverProblem) {
        m_step = OnboardingStep::server;
        Q_EMIT changed();
        return;
    }
    const StreamConfig config = onboardingConfig(m_fields, m_preset);
    if (m_state.destinations().isEmpty()) {
        m_state.setDestinations(
            {std::make_shared<model::ServerDestination>(QUuid::createUuid(), config)});
    } else {
        // The first destination keeps its id and name; it is enabled, since the user has just
        // set it up to broadcast to.
        const auto& first = m_state.destinations().front();
        // Changes the existing object in place; any further destinations in the list stay as they
        // are.
        first->setConfig(config);
        first->setEnabled(true);
    }
    // Comes after both branches, so that the list is saved with the new configuration in it.
    m_state.saveDestinations();
    if (m_selectedSource) {
        m_state.setSelectedSource(m_selectedSource);
    }
    markCompleted();
    // Emitted last, since the receiver may tear the wizard down; no member is used after it.
    Q_EMIT closeRequested();
}

void OnboardingViewModel::skip()
{
    markCompleted();
    Q_EMIT closeRequested();
}

void OnboardingViewModel::dismissError()
{
    // No changed() here: the update comes through the state's error signals, connected in the
    // constructor.
    m_state.dismissError();
}

// A refused finish() returns before this call, so the key is left as it was.
void OnboardingViewModel::markCompleted()
{
    m_settings.setValue(QString::fromLatin1(onboarding::kHasCompletedOnboardingKey), true);
}

} // namespace zelvor::ui
