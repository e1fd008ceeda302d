/*
 * Takes the first-start wizard from its shown texts to what it leaves in the settings and the
 * keyring. Table tests feed plain inputs to presentOnboarding() and onboardingConfig(); the
 * fixture tests drive an OnboardingViewModel over a controller made by the rig. Entries stay in
 * the model until finish() writes them to the first destination and the controller, while skip()
 * records just that the wizard has run. The server address is checked by next() on the server
 * step, by the connection test and again by finish(). Connection tests talk to a scripted server
 * on the local machine and need the event loop to run.
 */
#include "broadcast/destination_storage.h"
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"
#include "ui/view_models/connection_settings_view_model.h"
#include "ui/view_models/onboarding_view_model.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using model::AudioSource;
using model::StreamConfig;
using Preset = StreamConfig::QualityPreset;
using Step = OnboardingStep;
using test::ScriptedTcpServer;

// The process id is derived from the id, so 1 gives 1001 and different ids give different
// processes. Passing nullopt makes a source without a bundle identifier.
AudioSource application(std::uint32_t id, const QString& name, std::optional<QString> bundle)
{
    AudioSource source;
    source.id = id;
    source.name = name;
    source.bundleIdentifier = std::move(bundle);
    source.pid = std::int32_t(1000 + id);
    return source;
}

TEST(OnboardingPresentationTest, TheFooterFollowsTheStep)
{
    // The step doubles as the index of its dot, so the enumerators must count up from 0 in the
    // order of the pages.
    const struct
    {
        Step step;
        bool showBack;
        QString forward;
        bool finishes;
    } cases[] = {
        {Step::welcome, false, u"Get Started"_s, false},
        {Step::server, true, u"Next"_s, false},
        {Step::audioSource, true, u"Next"_s, false},
        {Step::quality, true, u"Finish"_s, true},
    };
    for (const auto& c : cases) {
        OnboardingInputs inputs;
        inputs.step = c.step;
        const OnboardingFooter footer = presentOnboarding(inputs).footer;
        EXPECT_EQ(footer.showBack, c.showBack) << int(c.step);
        EXPECT_EQ(footer.forwardText, c.forward) << int(c.step);
        EXPECT_EQ(footer.forwardFinishes, c.finishes) << int(c.step);
        // Exactly the current step's dot is lit. at() throws if there are fewer dots than steps,
        // so a step added without its dot fails here.
        for (int dot = 0; dot < onboarding::kTotalSteps; ++dot) {
            EXPECT_EQ(footer.dots.at(std::size_t(dot)), dot == int(c.step)) << int(c.step);
        }
    }
}

TEST(OnboardingPresentationTest, EachPresetShowsItsBitrateUploadAndDescription)
{
    // The upload figures agree with the bitrate in bytes plus a tenth, rounded: 64 kbps is 8 KB/s,
    // 8.8 with the tenth, shown as ~9; 192 kbps is 24, then 26.4, shown as ~26.
    const struct
    {
        Preset preset;
        int index;
        QString bitrate;
        QString upload;
        QString description;
    } cases[] = {
        {Preset::low,
         0,
         u"64 kbps"_s,
         u"~9 KB/s"_s,
         u"64 kbps Opus -- Saves bandwidth, suitable for speech"_s},
        {Preset::medium,
         1,
         u"128 kbps"_s,
         u"~18 KB/s"_s,
         u"128 kbps Opus -- Good balance of quality and bandwidth"_s},
        {Preset::high,
         2,
         u"192 kbps"_s,
         u"~26 KB/s"_s,
         u"192 kbps Opus -- Excellent quality for music streaming"_s},
        {Preset::lossless,
         3,
         u"320 kbps"_s,
         u"~44 KB/s"_s,
         u"320 kbps Opus -- Transparent, near-lossless quality"_s},
    };
    for (const auto& c : cases) {
        OnboardingInputs inputs;
        inputs.preset = c.preset;
        const OnboardingQualityDetails q = presentOnboarding(inputs).quality;
        EXPECT_EQ(q.presetLabels, (QStringList{u"Low"_s, u"Medium"_s, u"High"_s, u"Lossless"_s}));
        // The index is the preset's place in presetLabels, so labels and presets have to keep the
        // same order.
        EXPECT_EQ(q.selectedPreset, c.index);
        EXPECT_EQ(q.codec, u"Opus (Ogg)"_s);
        EXPECT_EQ(q.bitrate, c.bitrate);
        EXPECT_EQ(q.estimatedUpload, c.upload);
        EXPECT_EQ(q.description, c.description);
    }
}

TEST(OnboardingPresentationTest, TestingNeedsAServerAndAKeyAndNoTestRunning)
{
    // The first row meets all three conditions and the others break one each, so a failing row
    // names the condition that was lost.
    const struct
    {
        QString server;
        QString key;
        bool testing;
        bool enabled;
    } cases[] = {
        {u"host"_s, u"key"_s, false, true},
        {u""_s, u"key"_s, false, false},
        {u"host"_s, u""_s, false, false},
        {u"host"_s, u"key"_s, true, false},
    };
    for (const auto& c : cases) {
        OnboardingInputs inputs;
        inputs.fields.serverURL = c.server;
        inputs.fields.streamKey = c.key;
        inputs.isTesting = c.testing;
        const OnboardingPresentation p = presentOnboarding(inputs);
        EXPECT_EQ(p.testButtonEnabled, c.enabled) << c.server.toStdString() << '/' << c.testing;
        // Progress follows the running test alone, whatever the fields hold.
        EXPECT_EQ(p.showTestProgress, c.testing);
    }
}

TEST(OnboardingPresentationTest, TheTestOutcomeShowsWithItsSymbolAndColour)
{
    OnboardingInputs inputs;
    // Until a test has ended there is no result at all, rather than an empty one.
    EXPECT_FALSE(presentOnboarding(inputs).testResult);
    inputs.testResult = ConnectionTestResult::success();
    EXPECT_EQ(
        presentOnboarding(inputs).testResult,
        (OnboardingTestResult{u"Connection OK"_s, u"checkmark.circle.fill"_s, ThemeColor::green}));
    inputs.testResult = ConnectionTestResult::failure(u"HTTP 404"_s);
    EXPECT_EQ(presentOnboarding(inputs).testResult,
              (OnboardingTestResult{u"HTTP 404"_s, u"xmark.circle.fill"_s, ThemeColor::red}));
}

TEST(OnboardingPresentationTest, SourceRowsShowKindDetailAndTheChoice)
{
    // The name contains markup on purpose: the row below must carry it unchanged.
    const AudioSource radio = application(1, u"<b>Radio</b>"_s, u"org.radio"_s);
    const AudioSource tool = application(2, u"tool"_s, std::nullopt);
    OnboardingInputs inputs;
    inputs.availableSources = {AudioSource::systemWide(), radio, tool};
    inputs.selectedSource = radio;
    const auto rows = presentOnboarding(inputs).sourceRows;
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].symbol, u"macbook.and.iphone"_s);
    EXPECT_EQ(rows[0].colour, ThemeColor::accent);
    EXPECT_EQ(rows[0].detail, u"Captures all audio output from the system"_s);
    EXPECT_FALSE(rows[0].isSelected);
    EXPECT_EQ(rows[1].symbol, u"app"_s);
    EXPECT_EQ(rows[1].colour, ThemeColor::secondaryLabel);
    EXPECT_EQ(rows[1].name, u"<b>Radio</b>"_s);
    EXPECT_EQ(rows[1].detail, u"org.radio"_s);
    EXPECT_TRUE(rows[1].isSelected);
    // A source without a bundle identifier gets an empty detail and no substitute text.
    EXPECT_EQ(rows[2].detail, QString());
    EXPECT_FALSE(rows[2].isSelected);

    // A choice the list no longer holds is marked nowhere.
    inputs.selectedSource = application(9, u"gone"_s, u"org.gone"_s);
    for (const auto& row : presentOnboarding(inputs).sourceRows) {
        EXPECT_FALSE(row.isSelected);
    }
}

TEST(OnboardingConfigTest, TheTypedFieldsBecomeAConfigurationAsTyped)
{
    // A port that is no number or does not fit 16 bits becomes 8080: "abc" does, and so does
    // 70000, as the largest value is 65535. "+8000" is read as 8000 and 0 is kept. Mountpoint and
    // user name are otherwise stored as typed: "live" gains no slash here, and a single space
    // counts as a name.
    const struct
    {
        QString port;
        QString mountpoint;
        QString username;
        std::uint16_t storedPort;
        QString storedMountpoint;
        QString storedUsername;
    } cases[] = {
        {u"8000"_s, u"/live"_s, u"dj"_s, 8000, u"/live"_s, u"dj"_s},
        {u""_s, u""_s, u""_s, 8080, u"/live"_s, u"source"_s},
        {u"abc"_s, u"live"_s, u"source"_s, 8080, u"live"_s, u"source"_s},
        {u"70000"_s, u" /radio "_s, u" "_s, 8080, u" /radio "_s, u" "_s},
        {u"+8000"_s, u"/a b"_s, u"dj"_s, 8000, u"/a b"_s, u"dj"_s},
        {u"0"_s, u"/live"_s, u"dj"_s, 0, u"/live"_s, u"dj"_s},
    };
    for (const auto& c : cases) {
        OnboardingServerFields fields;
        fields.serverURL = u" icecast.example.com"_s;
        fields.port = c.port;
        fields.mountpoint = c.mountpoint;
        fields.username = c.username;
        fields.streamKey = u"key "_s;
        const StreamConfig config = onboardingConfig(fields, Preset::high);
        EXPECT_EQ(config.port, c.storedPort) << c.port.toStdString();
        EXPECT_EQ(config.mountpoint, c.storedMountpoint) << c.mountpoint.toStdString();
        EXPECT_EQ(config.username, c.storedUsername) << c.username.toStdString();
        // The server without the white space around it; the key as typed.
        EXPECT_EQ(config.serverURL, u"icecast.example.com"_s);
        EXPECT_EQ(config.streamKey, u"key "_s);
        EXPECT_EQ(config.contentType, StreamConfig::ContentType::opus);
        // The high preset in bits per second. The settings after it have no field in the wizard,
        // so they must come out the same in every row.
        EXPECT_EQ(config.bitrate, 192000);
        EXPECT_TRUE(config.keepInMenuBar);
        EXPECT_TRUE(config.apiBaseURL.isEmpty());
        EXPECT_FALSE(config.useTLS);
        EXPECT_FALSE(config.normalizeLoudness);
    }
}

class OnboardingViewModelTest : public ::testing::Test
{
protected:
    // Reads the raw bytes on disk, which shows what was really written. sync() comes first because
    // QSettings may hold changes back. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    QByteArray settingsFile()
    {
        EXPECT_TRUE(rig.settings.sync());
        QFile file(rig.dir.filePath(u"settings.ini"_s));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    /// What the wizard may change: the stored list and keys, the first destination and the
    /// controller's source, as they stand when it is taken.
    struct Kept
    {
        QVariant storedList;
        QJsonObject storedKeys;
        std::shared_ptr<model::ServerDestination> first;
        // Config and enabled flag are copies, because "first" points to the controller's own
        // object, which would change along with any edit and so could not show one.
        StreamConfig firstConfig;
        bool firstEnabled = false;
        std::optional<AudioSource> source;
    };

    // Needs at least one destination, as it takes the front of the list. The values are returned
    // in the order in which Kept declares its members.
    Kept kept()
    {
        const auto first = state->destinations().front();
        return {rig.settings.value(QString::fromLatin1(broadcast::kServerDestinationsKey)),
                rig.storedKeys(),
                first,
                first->config(),
                first->isEnabled(),
                state->selectedSource()};
    }

    // Sets the live object behind "first" against the copies taken earlier, then compares the
    // source, the stored list and the stored keys with their present state.
    void expectUnchanged(const Kept& before)
    {
        EXPECT_EQ(before.first->config(), before.firstConfig);
        EXPECT_EQ(before.first->isEnabled(), before.firstEnabled);
        EXPECT_EQ(state->selectedSource(), before.source);
        EXPECT_EQ(rig.settings.value(QString::fromLatin1(broadcast::kServerDestinationsKey)),
                  before.storedList);
        EXPECT_EQ(rig.storedKeys(), before.storedKeys);
    }

    // A setting that was never written reads as an invalid value, which converts to false.
    bool completed() const
    {
        return rig.settings.value(QString::fromLatin1(onboarding::kHasCompletedOnboardingKey))
            .toBool();
    }

    // Leaves the slash off the mountpoint and the user name empty, so the connection test has to
    // fill in both.
    void typeServer(OnboardingViewModel& model, std::uint16_t port)
    {
        model.setServerURL(u"127.0.0.1"_s);
        model.setPort(QString::number(port));
        model.setMountpoint(u"radio"_s);
        model.setUsername(u""_s);
        model.setStreamKey(u"hackme"_s);
    }

    // Runs the event loop until the test is over or 10 seconds have passed. When the address is
    // refused outright, no test is running and the wait ends at once.
    std::optional<OnboardingTestResult> testOutcome(OnboardingViewModel& model)
    {
        model.testConnection();
        EXPECT_TRUE(test::processEventsUntil([&] { return !model.isTesting(); }, 10s));
        return model.presentation().testResult;
    }

    // Declared before the state it makes, so it is destroyed after it.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

TEST_F(OnboardingViewModelTest, StartsOnTheWelcomeStepWithDefaultsAndTheControllersSource)
{
    OnboardingViewModel model{*state, rig.settings};
    EXPECT_EQ(model.step(), Step::welcome);
    // This comparison would still hold if the struct's defaults changed, so the lines below pin
    // the literal values too.
    EXPECT_EQ(model.fields(), OnboardingServerFields{});
    EXPECT_EQ(model.fields().port, u"8080"_s);
    EXPECT_EQ(model.fields().mountpoint, u"/live"_s);
    EXPECT_EQ(model.fields().username, u"source"_s);
    EXPECT_EQ(model.preset(), Preset::medium);
    EXPECT_FALSE(model.presentation().testResult);
    EXPECT_EQ(model.selectedSource(), AudioSource::systemWide());

    const AudioSource radio = application(1, u"Radio"_s, u"org.radio"_s);
    state->setSelectedSource(radio);
    // The choice is read from the controller when a model is built, so a second model is needed to
    // see the new source.
    OnboardingViewModel second{*state, rig.settings};
    EXPECT_EQ(second.selectedSource(), radio);
}

// A problem reported while the wizard covers the main window (the keyring that does not answer at
// the first start) is shown over the wizard, as the window's banner would show it, on every step.
TEST_F(OnboardingViewModelTest, AReportedProblemIsShownOverTheWizardUntilItIsDismissed)
{
    OnboardingViewModel model{*state, rig.settings};
    int changes = 0;
    QObject::connect(&model, &OnboardingViewModel::changed, [&] { ++changes; });
    EXPECT_FALSE(model.presentation().errorBanner);

    const QString warning = u"The keyring did not answer: stream keys are kept until the "
                            "application quits."_s;
    state->surfaceError(warning, broadcast::BroadcasterErrorSeverity::warning, u"Keychain"_s);
    EXPECT_GT(changes, 0);
    for (int step = 0; step < onboarding::kTotalSteps; ++step) {
        // Fatal on failure, because the next line dereferences the banner.
        ASSERT_TRUE(model.presentation().errorBanner) << "step " << step;
        EXPECT_EQ(*model.presentation().errorBanner,
                  presentErrorBanner(warning, broadcast::BroadcasterErrorSeverity::warning));
        model.next();
    }

    // The error belongs to the controller, so dismissing it in the wizard clears it there and not
    // just in this view.
    model.dismissError();
    EXPECT_FALSE(state->lastError());
    EXPECT_FALSE(model.presentation().errorBanner);
}

TEST_F(OnboardingViewModelTest, NavigationStaysWithinTheFourSteps)
{
    OnboardingViewModel model{*state, rig.settings};
    QSignalSpy changed(&model, &OnboardingViewModel::changed);
    model.back();
    EXPECT_EQ(model.step(), Step::welcome);
    // back() on the first step reports no change either, so a view has nothing to redraw.
    EXPECT_EQ(changed.size(), 0);
    model.skipServerStep(); // only on the server step
    EXPECT_EQ(model.step(), Step::welcome);
    model.next();
    EXPECT_EQ(model.step(), Step::server);
    model.skipServerStep();
    EXPECT_EQ(model.step(), Step::audioSource);
    model.next();
    model.next();
    EXPECT_EQ(model.step(), Step::quality);
    model.back();
    EXPECT_EQ(model.step(), Step::audioSource);
}

TEST_F(OnboardingViewModelTest, FinishMakesTheFirstDestinationEnabledAndKeepsItsKeyInTheKeyring)
{
    // A first start: the one stored destination is the disabled "Default Server".
    ASSERT_EQ(state->destinations().size(), 1);
    // The pointer is kept to prove identity further down: finish() has to edit this object in
    // place, which keeps its id and name, and with the id the entry its key is stored under.
    const auto first = state->destinations().front();
    ASSERT_FALSE(first->isEnabled());
    const QUuid id = first->id();
    const QString name = first->name();
    state->refreshAudioSources();
    // Entry 0 is the audio of the whole system, so entry 1 is the first application and differs
    // from the default choice.
    const AudioSource chosen = state->availableSources().at(1);

    OnboardingViewModel model{*state, rig.settings};
    // Typed so that storing has something to convert: "+8000" becomes 8000, the empty user name
    // "source" and the high preset 192000, while "live" stays without a slash.
    model.setServerURL(u"icecast.example.com"_s);
    model.setPort(u"+8000"_s);
    model.setMountpoint(u"live"_s);
    model.setUsername(u""_s);
    model.setStreamKey(u"s3cr3t-key"_s);
    model.selectSource(chosen);
    model.setPreset(Preset::high);
    QSignalSpy closing(&model, &OnboardingViewModel::closeRequested);
    // Called straight from the welcome step: finish() does not require the pages to have been
    // visited.
    model.finish();
    EXPECT_EQ(closing.size(), 1);

    ASSERT_EQ(state->destinations().size(), 1);
    EXPECT_EQ(state->destinations().front(), first);
    EXPECT_EQ(first->id(), id);
    EXPECT_EQ(first->name(), name);
    EXPECT_TRUE(first->isEnabled());
    // Starts from a default configuration, so settings the wizard does not offer must still have
    // their defaults after finish().
    StreamConfig expected;
    expected.serverURL = u"icecast.example.com"_s;
    expected.port = 8000;
    expected.mountpoint = u"live"_s;
    expected.username = u"source"_s;
    expected.streamKey = u"s3cr3t-key"_s;
    expected.bitrate = 192000;
    EXPECT_EQ(first->config(), expected);
    EXPECT_EQ(state->selectedSource(), chosen);
    EXPECT_TRUE(completed());

    // What the next start reads: the same destination, enabled, its key from the keyring only.
    rig.settleKeyring();
    // A new storage object reads settings and keyring afresh, so the result cannot come from the
    // controller's memory.
    const auto stored =
        broadcast::DestinationStorage(rig.settings, rig.secrets).load().destinations;
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front()->id(), id);
    EXPECT_TRUE(stored.front()->isEnabled());
    EXPECT_EQ(stored.front()->config(), expected);
    // Keys are filed under the id in upper case without braces. QUuid writes lower case, hence
    // toUpper().
    EXPECT_EQ(rig.storedKeys().value(id.toString(QUuid::WithoutBraces).toUpper()).toString(),
              u"s3cr3t-key"_s);
    const QByteArray file = settingsFile();
    // Finding the host proves that the file was written and read; without that, the absence of the
    // key on the next line would prove nothing.
    EXPECT_TRUE(file.contains("icecast.example.com"));
    EXPECT_FALSE(file.contains("s3cr3t-key"));
}

TEST_F(OnboardingViewModelTest, FinishWithAnEmptyListAddsTheDestinationEnabled)
{
    // With no first destination to edit, finish() has to create one.
    state->setDestinations({});
    OnboardingViewModel model{*state, rig.settings};
    model.setServerURL(u"icecast.example.com"_s);
    model.setStreamKey(u"s3cr3t-key"_s);
    model.finish();
    ASSERT_EQ(state->destinations().size(), 1);
    const auto& added = state->destinations().front();
    EXPECT_TRUE(added->isEnabled());
    EXPECT_EQ(added->config().serverURL, u"icecast.example.com"_s);
    // No preset was chosen, so this is the bitrate of the default, medium.
    EXPECT_EQ(added->config().bitrate, 128000);
    EXPECT_EQ(
        rig.storedKeys().value(added->id().toString(QUuid::WithoutBraces).toUpper()).toString(),
        u"s3cr3t-key"_s);
    EXPECT_TRUE(completed());
}

TEST_F(OnboardingViewModelTest, SkipStoresOnlyThatTheWizardHasRun)
{
    const Kept before = kept();
    // The destination must start disabled, or skip() wrongly enabling it would go unnoticed.
    ASSERT_FALSE(before.firstEnabled);

    OnboardingViewModel model{*state, rig.settings};
    // Address, key, source and preset are all changed, so any of them leaking into the controller
    // or the stores shows up in expectUnchanged().
    model.setServerURL(u"icecast.example.com"_s);
    model.setStreamKey(u"s3cr3t-key"_s);
    model.selectSource(application(1, u"Radio"_s, u"org.radio"_s));
    model.setPreset(Preset::lossless);
    QSignalSpy closing(&model, &OnboardingViewModel::closeRequested);
    model.skip();

    EXPECT_EQ(closing.size(), 1);
    EXPECT_TRUE(completed());
    expectUnchanged(before);
}

TEST_F(OnboardingViewModelTest, NextRefusesAnAddressThatIsNoHostOnTheServerStepWithItsReason)
{
    const Kept before = kept();
    OnboardingViewModel model{*state, rig.settings};
    QSignalSpy closing(&model, &OnboardingViewModel::closeRequested);
    // Moves from the welcome step to the server step, where the address is checked.
    model.next();
    model.setStreamKey(u"s3cr3t-key"_s);

    // Each with the reason the settings give, and the connection test gives the same.
    const struct
    {
        QString typed;
        // The reason differs from row to row, so two checks that were mixed up would be noticed.
        QString reason;
    } refused[] = {
        {u"http://127.0.0.1"_s,
         u"Enter the host name or IP address only, without http:// or another scheme"_s},
        {u" 127.0.0.1:8000 "_s,
         u"Enter the host name or IP address only, without \":\" and a port (the port is "
         u"entered separately)"_s},
        {u"bad host"_s, u"Remove the space inside the address: a host name has none"_s},
        {u"icecast\u200b.example.com"_s,
         u"Remove the invisible or control character inside the address"_s},
        {u"icecast..example.com"_s,
         u"This is not a host name or IP address: check its dots and hyphens"_s},
        {u"256.1.1.1"_s,
         u"This is not an IP address: an IPv4 address is four numbers from 0 to 255 between "
         u"dots"_s},
        {u"8000"_s, u"A number alone is not an address: enter the port in the Port field"_s},
        {u"::0x1"_s, u"Enter the IP address in plain numbers: write it as ::1"_s},
    };
    for (const auto& c : refused) {
        const std::string typed = c.typed.toStdString();
        model.setServerURL(c.typed);
        // The refusal comes before any connection is made: no test is running afterwards and the
        // reason already stands as the test result. The reason beside the field is separate and
        // waits for next().
        model.testConnection();
        EXPECT_FALSE(model.isTesting()) << typed;
        ASSERT_TRUE(model.presentation().testResult) << typed;
        EXPECT_EQ(model.presentation().testResult->text, c.reason) << typed;
        EXPECT_FALSE(model.presentation().serverFieldProblem) << typed; // not while typing

        model.next();
        EXPECT_EQ(model.step(), Step::server) << typed;
        EXPECT_EQ(model.presentation().serverFieldProblem, c.reason) << typed;
        // The refused text stays as typed, so the user can correct it instead of starting over.
        EXPECT_EQ(model.fields().serverURL, c.typed) << typed;
        EXPECT_EQ(closing.size(), 0) << typed;
        EXPECT_FALSE(completed()) << typed;
        expectUnchanged(before);
        model.setServerURL({});
    }

    // Corrected, the reason goes, "Next" goes on with the address trimmed and "Finish" stores it.
    model.setServerURL(u"http://127.0.0.1"_s);
    model.next();
    model.setServerURL(u" 127.0.0.1 "_s);
    EXPECT_FALSE(model.presentation().serverFieldProblem);
    model.next();
    EXPECT_EQ(model.step(), Step::audioSource);
    // next() puts the trimmed address back into the field, so what is shown is what will be
    // stored.
    EXPECT_EQ(model.fields().serverURL, u"127.0.0.1"_s);
    model.next();
    model.finish();
    EXPECT_EQ(closing.size(), 1);
    // "before.first" is the controller's own object, so the address written by finish() can be
    // read through it.
    EXPECT_EQ(before.first->config().serverURL, u"127.0.0.1"_s);
    EXPECT_TRUE(completed());
}

TEST_F(OnboardingViewModelTest, AnAddressLeftBehindBySkipForNowIsRefusedAtFinishOnTheServerStep)
{
    const Kept before = kept();
    OnboardingViewModel model{*state, rig.settings};
    QSignalSpy closing(&model, &OnboardingViewModel::closeRequested);
    model.next();
    model.setServerURL(u"icecast.example.com/live"_s);
    // Leaves the step without checking the address, and the text stays in the field. finish()
    // therefore has to check again; it returns to the server step and stores nothing, not even
    // that the wizard has run.
    model.skipServerStep();
    EXPECT_EQ(model.step(), Step::audioSource);
    model.next();
    model.finish();
    EXPECT_EQ(model.step(), Step::server);
    EXPECT_EQ(model.presentation().serverFieldProblem,
              u"Enter the host name or IP address only, without a path such as /live (the "
              u"mountpoint is entered separately)"_s);
    EXPECT_EQ(closing.size(), 0);
    EXPECT_FALSE(completed());
    expectUnchanged(before);
}

TEST_F(OnboardingViewModelTest, ARefreshReplacesTheListAndAnUnlistedChoiceStillFinishes)
{
    OnboardingViewModel model{*state, rig.settings};
    // This id is not among the rig's applications, so the refreshed list cannot contain the
    // choice.
    const AudioSource gone = application(42, u"Gone"_s, u"org.gone"_s);
    model.selectSource(gone);
    QSignalSpy changed(&model, &OnboardingViewModel::changed);
    model.refreshSources();
    // At least one signal is asked for, not an exact number: what matters is that the view hears
    // of the new list.
    EXPECT_GE(changed.size(), 1);
    const auto rows = model.presentation().sourceRows;
    ASSERT_EQ(rows.size(), 4); // all system audio and the rig's three applications
    EXPECT_TRUE(rows[0].source.isSystemWide);
    for (const auto& row : rows) {
        EXPECT_FALSE(row.isSelected);
    }
    // No address was entered, and finish() still goes through: an empty address is not refused as
    // a malformed one is. The source reaches the controller although no row shows it as chosen.
    model.finish();
    EXPECT_EQ(state->selectedSource(), gone);
}

TEST_F(OnboardingViewModelTest, TheConnectionTestSendsTheSourceRequestWithoutTLS)
{
    ScriptedTcpServer server;
    ASSERT_TRUE(server.listen());
    // The reply is the same whatever is sent, so the outcome alone says nothing about the request;
    // the received bytes are checked separately below.
    server.setDefaultScript(ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
    OnboardingViewModel model{*state, rig.settings};
    typeServer(model, server.port());
    // Replaces the address set by typeServer() and keeps the other fields.
    model.setServerURL(u" 127.0.0.1\t"_s); // tried without the white space around it
    EXPECT_EQ(testOutcome(model)->text, u"Connection OK"_s);
    const QByteArray received = server.received(0);
    // Plain text (no TLS handshake), the mountpoint as "Finish" would store it, "source" for
    // the empty user name.
    EXPECT_TRUE(received.startsWith("PUT /radio HTTP/1.1\r\n")) << received.toStdString();
    // Basic authentication carries "user:password" in Base64, with the stream key as the password.
    EXPECT_TRUE(received.contains(
        QByteArray("\r\nAuthorization: Basic " + QByteArray("source:hackme").toBase64())));
    // Nothing follows the blank line that ends the headers, so no audio has been sent along with
    // the request.
    EXPECT_TRUE(received.endsWith("\r\nExpect: 100-continue\r\n\r\n"));
}

TEST_F(OnboardingViewModelTest, TheOutcomeStaysUntilTheNextTestStarts)
{
    // "100 Continue" counts as success just as 200 does in the test before, 401 has a text of its
    // own, and 404 is shown by its number.
    const struct
    {
        QByteArray reply;
        QString text;
    } cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n", u"Connection OK"_s},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", u"Authentication failed"_s},
        {"HTTP/1.0 404 Not Found\r\n\r\n", u"HTTP 404"_s},
    };
    OnboardingViewModel model{*state, rig.settings};
    model.next();
    for (const auto& c : cases) {
        ScriptedTcpServer server;
        ASSERT_TRUE(server.listen());
        server.setDefaultScript(ScriptedTcpServer::Script::answer(c.reply));
        // Every round has a new server with its own port, so the fields are typed again. This also
        // puts back the key that the previous round changed.
        typeServer(model, server.port());
        const auto outcome = testOutcome(model);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->text, c.text);
        // Neither an edit nor leaving the step clears it.
        model.setStreamKey(u"other"_s);
        // Leaves the server step and returns to it, so the next round starts on the same page.
        model.next();
        model.back();
        EXPECT_EQ(model.presentation().testResult, outcome);
    }
    // A server text that makes no address ends at once, replacing the last outcome.
    model.setServerURL(u"bad host"_s);
    // No event loop is needed here: the refusal is in place when testConnection() returns.
    model.testConnection();
    ASSERT_TRUE(model.presentation().testResult);
    EXPECT_EQ(model.presentation().testResult->text,
              u"Remove the space inside the address: a host name has none"_s);
}

} // namespace
} // namespace zelvor::ui
