#pragma once

#include "ui/view_models/main_window_presentation.h"
#include "ui/view_models/menu_presentation.h"

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>

class QAction;
class QVBoxLayout;

namespace zelvor::ui {

class BannerView;
class MainWindowViewModel;
class TopEdgeReveal;

/// The window a broadcaster looks at while on air: a fixed header (avatar, title, settings), a
/// scrolling column of sections in their fixed order, a fixed status bar, the toolbar, the menus,
/// the summary sheet after a broadcast and the About box. It only shows what its view model
/// presents and hands what the user does back to it; the sections' own views are placed into it by
/// their owners. The banners at the column's top come and go moving in from its top edge as they
/// fade.
///
/// Thread: main.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    /// No narrower than the widest sheet that opens over it.
    static constexpr QSize kMinimumSize{400, 500};
    static constexpr QSize kIdealSize{480, 640};

    /// `model` outlives the window.
    explicit MainWindow(MainWindowViewModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    /// Puts a section's view in its place in the column; the window shows it whenever the state
    /// has that section. A section without a view takes no room.
    void setSectionView(MainSection section, QWidget* view);
    /// The view under the column (the status bar).
    void setStatusBarView(QWidget* view);
    /// How the summary sheet's content is made, for the summary the controller holds. The sheet
    /// makes it again when the controller's summary becomes another broadcast's.
    using SummarySheetFactory = std::function<QWidget*(QWidget* sheet)>;
    void setSummarySheetFactory(SummarySheetFactory factory);

    /// The toolbar's and the menus' actions, for checks of keys and reachability.
    QAction* toolbarAction(ToolbarAction action) const;
    QAction* menuAction(MenuCommand command) const;
    /// Every action of the menus, whose keys the application shares with its other windows.
    QList<QAction*> menuActions() const;
    /// The About box while it is open.
    QDialog* aboutBox() const { return m_aboutBox; }

Q_SIGNALS:
    /// Each time the window is shown (not when it comes back from being minimised).
    void shown();
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* makeHeader();
    void makeToolbar();
    void makeMenus();
    void makeColumn(QVBoxLayout* column);
    void refresh();
    void refreshSummarySheet(bool open, std::uint64_t broadcast);
    /// Puts the content made for `broadcast`'s summary into the open sheet, in place of the one
    /// before.
    void replaceSummaryContent(std::uint64_t broadcast);
    void showAbout();

    MainWindowViewModel& m_model;
    std::map<MainSection, QWidget*> m_sections;
    std::map<MainSection, QVBoxLayout*> m_slots;
    BannerView* m_errorBanner = nullptr;
    BannerView* m_deadAirBanner = nullptr;
    BannerView* m_healthBanner = nullptr;
    /// Each banner's place in the column, where it enters and leaves.
    std::map<MainSection, TopEdgeReveal*> m_banners;
    QVBoxLayout* m_statusBarSlot = nullptr;
    std::map<ToolbarAction, QAction*> m_toolbarActions;
    std::map<MenuCommand, QAction*> m_menuActions;
    SummarySheetFactory m_summaryFactory;
    QPointer<QDialog> m_summarySheet;
    /// The sheet's content and the broadcast it was made for.
    QPointer<QWidget> m_summaryContent;
    std::uint64_t m_summaryBroadcast = 0;
    QPointer<QDialog> m_aboutBox;
};

} // namespace zelvor::ui
