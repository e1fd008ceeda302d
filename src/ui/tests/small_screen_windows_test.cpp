#include "account/auth_manager.h"
#include "account/identity_provider.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "support/event_loop.h"
#include "ui/main_window/main_window.h"
#include "ui/processing/audio_processor_view.h"
#include "ui/schedule/schedule_view.h"
#include "ui/settings/connection_settings_view.h"
#include "ui/settings/settings_window.h"
#include "ui/view_models/main_window_view_model.h"
#include "ui/view_models/spectrum_switch.h"

#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelvor::ui {
namespace {

// The settings window and the main window over one controller, on a screen lower than either
// window's opening size.
class SmallScreenTest : public ::testing::Test
{
protected:
    /// Shows `window` and checks that it opened within the screen's free area, centred across it,
    /// its width as it opens, no lower than its least height.
    static void expectOpensWithinTheScreen(QWidget& window, const QSize& openingSize)
    {
        const QRect available = window.screen()->availableGeometry();
        ASSERT_LT(available.height(), openingSize.height()) << "a screen too low for the window";
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        test::processPendingEvents();
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(available.contains(frame))
            << "frame " << frame.top() << ".." << frame.bottom() << " on an area "
            << available.top() << ".." << available.bottom();
        EXPECT_EQ(window.width(), openingSize.width()) << "the width fits as it is";
        EXPECT_GE(window.height(), window.minimumHeight());
        EXPECT_LE(std::abs(frame.center().x() - available.center().x()), 1) << "centred";
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    account::AuthManager auth{rig.secrets,
                              rig.clock,
                              account::IdentityProvider::fromSettings(rig.settings),
                              [](const QUrl&) {
                              }};
    desktop::testing::NoUrlOpener opener;
    desktop::UpdateChecker updates{rig.settings, rig.clock, opener};
    SpectrumSwitch spectrum{state->spectrumAnalyzer()};
    MainWindowViewModel model{*state, spectrum, updates};
};

// Its foot, with Save, stays on the screen.
TEST_F(SmallScreenTest, TheSettingsWindowOpensWithinTheScreensFreeArea)
{
    SettingsWindow window(new ConnectionSettingsView(*state, rig.settings, auth),
                          new AudioProcessorView(*state, rig.settings),
                          new ScheduleView(*state));
    expectOpensWithinTheScreen(window, SettingsWindow::kOpeningSize);
}

// Its status bar stays on the screen.
TEST_F(SmallScreenTest, TheMainWindowOpensWithinTheScreensFreeArea)
{
    MainWindow window(model);
    expectOpensWithinTheScreen(window, MainWindow::kIdealSize);
}

} // namespace
} // namespace zelvor::ui
