#include "account/auth_manager.h"
#include "account/identity_provider.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "support/event_loop.h"
#include "ui/kit/card.h"
#include "ui/kit/message_box.h"
#include "ui/kit/theme.h"
#include "ui/main_window/multi_app_select_sheet.h"
#include "ui/processing/audio_processor_view.h"
#include "ui/schedule/schedule_view.h"
#include "ui/settings/connection_settings_view.h"
#include "ui/settings/settings_window.h"
#include "ui/updates/update_section_view.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// The three settings tabs side by side, over one controller.
class SettingsTabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto main = broadcast::testing::Rig::localDestination(8000);
        main->setName(u"Main"_s);
        auto backup = broadcast::testing::Rig::localDestination(8001);
        backup->setName(u"Backup"_s);
        state->setDestinations({main, backup});
        connection.setUpdatesSection(new UpdateSectionView(updates, rig.clock));
        for (QWidget* tab : tabs()) {
            tab->resize(480, tab->sizeHint().height());
            tab->show();
        }
        test::processPendingEvents();
    }

    std::vector<QWidget*> tabs() { return {&connection, &processing, &schedule}; }

    static QPushButton* button(QWidget& within, const QString& text)
    {
        for (auto* found : within.findChildren<QPushButton*>()) {
            if (found->text() == text) {
                return found;
            }
        }
        return nullptr;
    }

    /// Shows each tab of a settings window of the three tabs sized by `size`, one after the other,
    /// and hands its page's scroll area to `check`.
    void forEachPage(const std::function<QSize(const SettingsWindow&)>& size,
                     const std::function<void(QScrollArea&)>& check)
    {
        SettingsWindow window(new ConnectionSettingsView(*state, rig.settings, auth),
                              new AudioProcessorView(*state, rig.settings),
                              new ScheduleView(*state));
        window.show();
        window.resize(size(window));
        test::processPendingEvents();
        for (int tab = 0; tab < window.tabs()->count(); ++tab) {
            SCOPED_TRACE(window.tabs()->tabText(tab).toStdString());
            window.tabs()->setCurrentIndex(tab);
            test::processPendingEvents();
            auto* area = qobject_cast<QScrollArea*>(window.tabs()->currentWidget());
            ASSERT_NE(area, nullptr);
            check(*area);
        }
    }

    /// The fill a button has while enabled.
    static QColor fill(const QPushButton& button)
    {
        return button.palette().color(QPalette::Active, QPalette::Button);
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
    ConnectionSettingsView connection{*state, rig.settings, auth};
    AudioProcessorView processing{*state, rig.settings};
    ScheduleView schedule{*state};
};

TEST_F(SettingsTabsTest, EveryTabIsTitledCardsWithItsLabelsInOneColumn)
{
    std::set<std::pair<int, int>> margins;
    for (QWidget* tab : tabs()) {
        EXPECT_TRUE(tab->findChildren<QGroupBox*>().isEmpty())
            << tab->metaObject()->className() << ": no framed group boxes";
        const QMargins outer = tab->layout()->contentsMargins();
        margins.insert({outer.left(), outer.top()});
        EXPECT_FALSE(tab->findChildren<Card*>().isEmpty()) << tab->metaObject()->className();
        // Every form's labels share one width: the rows line up from card to card.
        std::set<int> labelWidths;
        for (QFormLayout* form : tab->findChildren<QFormLayout*>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
                if (label != nullptr && label->widget() != nullptr &&
                    label->widget()->isVisible()) {
                    labelWidths.insert(label->widget()->width());
                }
            }
        }
        EXPECT_LE(labelWidths.size(), 1U) << tab->metaObject()->className();
    }
    EXPECT_EQ(margins.size(), 1U) << "every tab stands the same way in the window";

    // No card stands in another, and "Save" stands on the window, in no frame of its own.
    for (Card* card : connection.findChildren<Card*>()) {
        for (QWidget* outer = card->parentWidget(); outer != &connection;
             outer = outer->parentWidget()) {
            EXPECT_EQ(qobject_cast<Card*>(outer), nullptr)
                << card->metaObject()->className() << " inside a card";
        }
    }
    QPushButton* save = button(connection, u"Save"_s);
    ASSERT_NE(save, nullptr);
    for (QWidget* outer = save->parentWidget(); outer != &connection;
         outer = outer->parentWidget()) {
        EXPECT_EQ(qobject_cast<QFrame*>(outer), nullptr) << "Save sits in a frame";
    }
}

TEST_F(SettingsTabsTest, PrimaryButtonsLookAlikeAndRemovingLooksDestructive)
{
    QPushButton* save = button(connection, u"Save"_s);
    QPushButton* arm = button(schedule, u"Arm Schedule"_s);
    ASSERT_TRUE(save && arm);
    EXPECT_EQ(fill(*save), Theme::prominentFill());
    EXPECT_EQ(fill(*arm), fill(*save));

    state->refreshAudioSources();
    MultiAppSelectSheet sheet(state->availableSources(), [](const model::AudioSource&) {});
    QPushButton* create = button(sheet, u"Create Mix"_s);
    ASSERT_NE(create, nullptr);
    ASSERT_FALSE(create->isEnabled()) << "styled while it cannot be pressed yet";
    EXPECT_EQ(fill(*create), fill(*save)) << "\"Create Mix\" is a primary button like the others";

    connection.model().requestRemoval();
    test::processPendingEvents();
    QMessageBox* question = connection.removalConfirmation();
    ASSERT_NE(qobject_cast<MessageBox*>(question), nullptr) << "the house message box";
    QPushButton* remove = button(*question, u"Remove"_s);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(fill(*remove), Theme::destructiveFill());
    question->reject();
}

// Made as small as it lets the user make it, the window keeps every button of each tab whole and
// within the page's width: the page scrolls up and down only, so one further right could never
// be reached (Save stands at the right of the foot).
TEST_F(SettingsTabsTest, AtItsMinimumSizeTheWindowKeepsEveryButtonWithinReach)
{
    forEachPage(
        [](const SettingsWindow& window) {
            return window.minimumSize().expandedTo(window.minimumSizeHint());
        },
        [](QScrollArea& area) {
            const QRect reach = area.viewport()->rect();
            for (QPushButton* found : area.widget()->findChildren<QPushButton*>()) {
                if (!found->isVisibleTo(area.widget())) {
                    continue;
                }
                const QRect at(found->mapTo(area.viewport(), QPoint()), found->size());
                EXPECT_TRUE(at.left() >= reach.left() && at.right() <= reach.right())
                    << found->text().toStdString() << " spans " << at.left() << ".." << at.right()
                    << " of a page " << reach.width() << " wide";
            }
        });
}

// At its opening size the window is shorter than its pages: each page scrolls, and is never
// squeezed below what its rows need (its stages' sliders and labels drawn into each other).
TEST_F(SettingsTabsTest, AtItsOpeningSizeEveryPageScrollsRatherThanSqueezesItsRows)
{
    forEachPage([](const SettingsWindow&) { return SettingsWindow::kOpeningSize; },
                [](QScrollArea& area) {
                    const QWidget* page = area.widget();
                    ASSERT_NE(page->layout(), nullptr);
                    EXPECT_GE(page->height(), page->layout()->minimumSize().height())
                        << "in a view " << area.viewport()->height() << " high";
                });
}

} // namespace
} // namespace zelvor::ui
