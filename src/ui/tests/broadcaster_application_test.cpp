// The application object's quit routes (the quit event and Ctrl+Q from every kind of window the
// application opens, each going to the application's own quit), its shared command keys, and the
// readable selections it keeps in the application's palette.

#include "audio/spectrum_analyzer.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/fake_desktop_services.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "recordings/testing/recording_fixture.h"
#include "support/event_loop.h"
#include "ui/kit/message_box.h"
#include "ui/kit/sheet.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"
#include "ui/recordings/recording_history_view.h"
#include "ui/shell/broadcaster_application.h"
#include "ui/updates/update_sheet.h"
#include "ui/view_models/main_window_view_model.h"
#include "ui/view_models/spectrum_switch.h"
#include "ui/wizard/onboarding_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

BroadcasterApplication& application()
{
    auto* app = qobject_cast<BroadcasterApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        qFatal("The widget tests run in the application's own application object");
    }
    return *app;
}

/// A sheet the user must answer: it refuses every close.
class RefusingSheet final : public QDialog
{
public:
    int closesAsked = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closesAsked;
        event->ignore();
    }
};

bool sendQuit(QObject* receiver)
{
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(receiver, &quit);
    return quit.isAccepted();
}

/// The application's quit counted while the test runs; given back to Qt at its end.
class QuitCount
{
public:
    QuitCount()
    {
        application().setQuit([this] { ++m_quits; });
    }
    ~QuitCount() { application().setQuit({}); }
    QuitCount(const QuitCount&) = delete;
    QuitCount& operator=(const QuitCount&) = delete;

    int quits() const { return m_quits; }

private:
    int m_quits = 0;
};

TEST(BroadcasterApplicationTest, TheQuitEventGoesToTheApplicationsQuitWithoutAskingTheWindows)
{
    RefusingSheet sheet;
    sheet.show();
    // Qt's own answer: each window is asked to close, and the first refusal drops the quit.
    sendQuit(QCoreApplication::instance());
    ASSERT_GT(sheet.closesAsked, 0);
    sheet.closesAsked = 0;

    {
        const QuitCount count;
        EXPECT_TRUE(sendQuit(QCoreApplication::instance()));
        EXPECT_EQ(count.quits(), 1);
        EXPECT_EQ(sheet.closesAsked, 0);
        EXPECT_TRUE(sheet.isVisible());
        sendQuit(&sheet); // another object's event of that type is not the application's quit
        EXPECT_EQ(count.quits(), 1);
    }
    sendQuit(QCoreApplication::instance()); // Qt's again, once no quit is set
    EXPECT_GT(sheet.closesAsked, 0);
}

// Ctrl+Q quits from every kind of window, sheet and dialog the application opens: the main
// window through its menu's Quit, every other one through the application's key, also while a
// window-modal sheet blocks the window behind it.
class QuitKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&model, &MainWindowViewModel::quitRequested, [this] { ++menuQuits; });
        main.resize(480, 640);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    }

    void TearDown() override
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != &main && window->isVisible()) {
                window->hide();
            }
        }
    }

    /// Opens `window` and answers it, as a row's way to a window.
    static std::function<QWidget*()> showing(QWidget& window)
    {
        return [&window]() -> QWidget* {
            window.show();
            return &window;
        };
    }

    /// Opens a question over `window`, as a row's way to a window.
    static std::function<QWidget*()> askingOver(QWidget& window)
    {
        return [&window]() -> QWidget* {
            auto* box = new MessageBox(
                QMessageBox::Warning, u"Delete Recording?"_s, u"Delete?"_s, QString(), &window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->addButton(QMessageBox::Cancel);
            window.show();
            openSheet(*box);
            return box;
        };
    }

    /// Activates `window` and types Ctrl+Q into what has the keyboard there.
    void typeQuitKey(QWidget& window) { typeKey(window, QKeySequence(Qt::CTRL | Qt::Key_Q)); }

    /// Activates `window` and types `key` into what has the keyboard there.
    static void typeKey(QWidget& window, const QKeySequence& key)
    {
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        test::processPendingEvents();
        QWidget* target = QApplication::focusWidget();
        QTest::keySequence(target != nullptr && target->window() == &window ? target : &window,
                           key);
        test::processPendingEvents();
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    desktop::testing::NoUrlOpener opener;
    desktop::UpdateChecker updates{rig.settings, rig.clock, opener};
    SpectrumSwitch spectrum{state->spectrumAnalyzer()};
    MainWindowViewModel model{*state, spectrum, updates};
    MainWindow main{model};
    int menuQuits = 0;
};

TEST_F(QuitKeyTest, CtrlQQuitsFromEveryWindowSheetAndDialog)
{
    // Something to export, so that the save dialog opens.
    const QString folder = rig.dir.filePath(u"recordings"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(recordings::testing::writeToneRecording(
        folder + u"/Recording_2025-03-04_21-07-05.caf"_s, 0.5));
    desktop::testing::FakeDesktopServices desktop;
    RecordingHistoryView recordings(
        folder, desktop, [](const RecordingHistoryViewModel::Job& job) { job({}); });
    QWidget settings; // a window of its own, as Settings and Help are
    settings.setWindowTitle(u"Settings"_s);

    struct Row
    {
        const char* name;
        /// Opens the window and answers it; the window with the keyboard.
        std::function<QWidget*()> open;
        bool byTheMenu = false;
    };
    const Row rows[] = {
        {"the main window", [&]() -> QWidget* { return &main; }, true},
        {"a window of its own (Settings)", showing(settings)},
        {"the recordings window", showing(recordings)},
        {"the export's save dialog over Recordings",
         [&]() -> QWidget* {
             recordings.show();
             recordings.exportRow(0, recordings::ExportFormat::wav);
             return recordings.findChild<QFileDialog*>();
         }},
        {"the About box over the main window",
         [&]() -> QWidget* {
             main.menuAction(MenuCommand::about)->trigger();
             return main.aboutBox();
         }},
        {"a message box over a window", askingOver(settings)},
        {"the first-run wizard over the main window",
         [&]() -> QWidget* {
             auto* wizard = new OnboardingView(*state, rig.settings, &main);
             wizard->setAttribute(Qt::WA_DeleteOnClose);
             openSheet(*wizard);
             return wizard;
         }},
        {"a mandatory update's sheet over the main window",
         [&]() -> QWidget* {
             auto* sheet = new UpdateSheet(updates, &main);
             sheet->setAttribute(Qt::WA_DeleteOnClose);
             desktop::VersionInfo offer;
             offer.version = u"9.0"_s;
             sheet->showSheet({offer, true});
             openSheet(*sheet);
             return sheet;
         }},
    };
    recordings.show();
    test::processPendingEvents();

    const QuitCount count;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int applicationQuits = count.quits();
        const int menuQuitsBefore = menuQuits;
        QPointer<QWidget> window = row.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        typeQuitKey(*window);
        // Exactly one quit, by the window's own Quit where it has one: a key bound twice in a
        // window would run neither.
        EXPECT_EQ(menuQuits - menuQuitsBefore, row.byTheMenu ? 1 : 0);
        EXPECT_EQ(count.quits() - applicationQuits, row.byTheMenu ? 0 : 1);
        if (window && window->windowModality() != Qt::NonModal) {
            window->hide();
            window->deleteLater();
        }
        test::processPendingEvents();
    }
}

// The menus' other keys act from every window of the application as they do from the main window:
// each through the menu's own action, once.
TEST_F(QuitKeyTest, TheMenusKeysActFromEveryWindowThroughTheMenusOwnActions)
{
    application().shareCommandKeys(main.menuActions());
    desktop::testing::FakeDesktopServices desktop;
    RecordingHistoryView recordings(
        rig.dir.filePath(u"recordings"_s), desktop, [](const RecordingHistoryViewModel::Job&) {});
    QWidget settings;
    settings.setWindowTitle(u"Settings"_s);
    auto* field = new QLineEdit(&settings); // a text field has the keyboard there
    field->setFocus();

    struct Row
    {
        const char* name;
        std::function<QWidget*()> open;
    };
    const Row windows[] = {
        {"the main window",
         [&]() -> QWidget* {
             return &main;
         }},
        {"Settings, a text field focused", showing(settings)},
        {"Recordings", showing(recordings)},
        {"a message box over Settings", askingOver(settings)},
    };
    const MenuCommand commands[] = {
        MenuCommand::broadcast,
        MenuCommand::settings,
        MenuCommand::showRecordings,
        MenuCommand::loudness,
        MenuCommand::help,
    };
    for (const Row& row : windows) {
        SCOPED_TRACE(row.name);
        QPointer<QWidget> window = row.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (const MenuCommand command : commands) {
            QAction* action = main.menuAction(command);
            SCOPED_TRACE(action->text().toStdString());
            int runs = 0;
            const QMetaObject::Connection counting =
                QObject::connect(action, &QAction::triggered, [&runs] { ++runs; });
            typeKey(*window, action->shortcut());
            QObject::disconnect(counting);
            EXPECT_EQ(runs, 1);
        }
        if (window && window->windowModality() != Qt::NonModal) {
            window->close();
        }
        test::processPendingEvents();
    }
}

/// How well the selection's text reads on its fill in `group` of the application's palette.
double selectionLegibility(QPalette::ColorGroup group)
{
    const QPalette palette = QApplication::palette();
    return Theme::contrast(palette.color(group, QPalette::HighlightedText),
                           palette.color(group, QPalette::Highlight));
}

/// Whether the selection reads without the keyboard focus as well as with it, or as well as any
/// text must.
bool unfocusedSelectionReads()
{
    return selectionLegibility(QPalette::Inactive) >=
           std::min(Theme::kTextContrast, selectionLegibility(QPalette::Active));
}

/// Sets the application's palette made from its own as it stands (as a new desktop theme's is,
/// carrying what was set on it), with white text on the focused selection's `fill`, and on the
/// unfocused one's `unfocusedFill` when there is one.
void setSelectionColours(const QColor& fill, const std::optional<QColor>& unfocusedFill)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, fill);
    palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    if (unfocusedFill) {
        palette.setColor(QPalette::Inactive, QPalette::Highlight, *unfocusedFill);
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    }
    QApplication::setPalette(palette);
}

TEST(BroadcasterApplicationTest, SelectionsReadWithoutTheKeyboardFocusAfterThePaletteChanges)
{
    const QPalette atStart = QApplication::palette();
    const QColor green(0x1f, 0x6f, 0x3f);

    // A pale unfocused fill under white text, as some themes have.
    setSelectionColours(green, QColor(0xd8, 0xd8, 0xd8));
    EXPECT_TRUE(unfocusedSelectionReads());

    // Another focused fill: the colours put in for the last palette give way to the new one's.
    setSelectionColours(QColor(0x8b, 0x1a, 0x1a), std::nullopt);
    EXPECT_TRUE(unfocusedSelectionReads());
    EXPECT_NE(QApplication::palette().color(QPalette::Inactive, QPalette::Highlight).name(),
              green.name());

    QApplication::setPalette(atStart);
}

} // namespace
} // namespace zelvor::ui
