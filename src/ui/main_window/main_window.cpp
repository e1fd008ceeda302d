/*
 * Builds the main window once, in the constructor, and from then on brings it into line with the
 * view model. The header, column, footer, toolbar and menus come first and the model's signals are
 * connected last, because refresh() works on widgets and maps those steps fill. What the user does
 * goes to the model through run(), trigger() and the dismiss calls; the model's changed signal
 * leads back to refresh(), which reads the whole presentation again. Section views, the status bar
 * view and the summary factory are handed in by callers. The summary sheet and the About box
 * delete themselves on closing, and guarded pointers tell whether each is open.
 */
#include "ui/main_window/main_window.h"

#include "ui/kit/animation.h"
#include "ui/kit/banner_view.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/message_box.h"
#include "ui/kit/opening_geometry.h"
#include "ui/kit/sheet.h"
#include "ui/kit/theme.h"
#include "ui/kit/top_edge_reveal.h"
#include "ui/kit/wheel_guard.h"
#include "ui/kit/widget_building.h"
#include "ui/view_models/main_window_view_model.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

// Header, column and footer share this inset, so their contents line up at the left and right
// edges.
constexpr int kSideInset = 16;
constexpr int kSectionSpacing = 16;
constexpr int kColumnInset = 12;
constexpr int kAvatarSize = 32;
constexpr int kToolbarIconSize = 20;
constexpr int kAboutIconSize = 64;
constexpr int kAboutPadding = 20;
constexpr int kAboutSpacing = 4;

/// The application's own picture, drawn sharp at the screen's pixel ratio.
QPixmap avatarPixmap(int size, qreal devicePixelRatio)
{
    QSvgRenderer svg(u":/zelvor/BroadcasterAvatar.svg"_s);
    // The pixmap is sized in device pixels: size 32 at ratio 2 gives 64 by 64. Once the ratio is
    // set on it below, it is laid out as 32 by 32 again.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // A new pixmap's content is undefined, so the parts the drawing leaves uncovered have to be
    // cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter);
    // Painting ends before the pixmap is changed and returned, as a painter still at work on it
    // would get in the way of both.
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// makeColumn() gives these sections a line rather than a slot, so they take no view. A divider
// added to MainSection must be named here too; otherwise it becomes an empty slot, which refresh()
// keeps hidden.
bool isDivider(MainSection section)
{
    return section == MainSection::dividerAfterGain ||
           section == MainSection::dividerAfterMetadata ||
           section == MainSection::dividerBeforeHealth ||
           section == MainSection::dividerBeforeNowPlaying;
}

} // namespace

MainWindow::MainWindow(MainWindowViewModel& model, QWidget* parent)
    : QMainWindow(parent), m_model(model)
{
    setWindowTitle(u"Zelvor Broadcaster"_s);
    setObjectName(u"main"_s);
    setMinimumSize(kMinimumSize);
    setOpeningGeometry(*this, kIdealSize);

    auto* root = new QWidget(this);
    auto* stack = new QVBoxLayout(root);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(makeDivider(root));

    auto* scroll = new QScrollArea(root);
    // The column takes the viewport's width, so it only ever scrolls up and down.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* columnWidget = new QWidget(scroll);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(kSideInset, kColumnInset, kSideInset, kColumnInset);
    column->setSpacing(kSectionSpacing);
    makeColumn(column);
    // Spare height collects below the last section instead of spreading the sections apart.
    column->addStretch(1);
    // The column has its layout and contents by now; a scroll area needs the layout in place
    // before it is given the widget.
    scroll->setWidget(columnWidget);
    WheelGuard::protect(columnWidget);
    stack->addWidget(scroll, 1);

    stack->addWidget(makeDivider(root));
    auto* footer = new QWidget(root);
    m_statusBarSlot = new QVBoxLayout(footer);
    m_statusBarSlot->setContentsMargins(kSideInset, 8, kSideInset, 8);
    // The footer stays hidden until setStatusBarView() gives it something to show.
    footer->setVisible(false);
    stack->addWidget(footer);
    setCentralWidget(root);

    makeToolbar();
    makeMenus();
    connect(&m_model, &MainWindowViewModel::changed, this, &MainWindow::refresh);
    connect(&m_model, &MainWindowViewModel::aboutRequested, this, &MainWindow::showAbout);
    // The model may already hold a state it will not signal again, so the first one is fetched
    // here.
    refresh();
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kSideInset, 12, kSideInset, 8);

    auto* avatar = new QLabel(header);
    avatar->setFixedSize(kAvatarSize, kAvatarSize);
    avatar->setPixmap(avatarPixmap(kAvatarSize, devicePixelRatioF()));
    avatar->setAccessibleName(u"Zelvor Broadcaster"_s);

    auto* title = new QLabel(u"Zelvor Broadcaster"_s, header);
    title->setFont(Theme::font(Theme::FontRole::title2, QFont::DemiBold));

    auto* settings = new QToolButton(header);
    settings->setAutoRaise(true);
    settings->setIcon(IconProvider::icon(u"gearshape"_s, Theme::color(ThemeColor::secondaryLabel)));
    settings->setIconSize({22, 22});
    // The tooltip only names the key; this button installs no shortcut itself.
    settings->setToolTip(u"Open settings (Ctrl+,)"_s);
    settings->setAccessibleName(u"Settings"_s);
    connect(settings, &QToolButton::clicked, this, [this] { m_model.run(MenuCommand::settings); });

    row->addWidget(avatar);
    row->addWidget(title);
    // The stretch pushes the settings button to the right edge.
    row->addStretch(1);
    row->addWidget(settings);
    return header;
}

void MainWindow::makeToolbar()
{
    auto* toolbar = addToolBar(u"Broadcast"_s);
    toolbar->setObjectName(u"toolbar"_s);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setIconSize({kToolbarIconSize, kToolbarIconSize});
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // This action is the toolbar's entry in the window's context menu; disabled, it cannot be used
    // to hide the toolbar.
    toolbar->toggleViewAction()->setEnabled(false);
    const QColor tint = Theme::color(ThemeColor::label);
    for (const ToolbarItem& item : m_model.presentation().toolbar) {
        auto* action = toolbar->addAction(IconProvider::icon(item.iconSymbol, tint), item.title);
        action->setToolTip(item.help);
        if (!item.shortcut.isEmpty()) {
            // Portable text reads the same in every language: "Ctrl+S" is understood whatever the
            // keys are called locally.
            action->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
        }
        // The action's value is copied into the handler, since item is only a reference that ends
        // with its turn of the loop.
        connect(action, &QAction::triggered, this, [this, which = item.action] {
            m_model.trigger(which);
        });
        // refresh() looks actions up here with at(), which throws on an unknown key. The model
        // therefore has to present no toolbar item later that it did not present at construction.
        m_toolbarActions[item.action] = action;
        // Buttons answer the keyboard like any other control and say what they do.
        if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action))) {
            button->setAccessibleName(item.title);
            button->setFocusPolicy(Qt::TabFocus);
        }
    }
}

void MainWindow::makeMenus()
{
    for (const Menu& menu : m_model.menus()) {
        // The ampersand makes the title's first letter its mnemonic: "File" becomes "&File" and
        // opens with Alt+F.
        QMenu* shown = menuBar()->addMenu(u"&"_s + menu.title);
        for (const MenuItem& item : menu.items) {
            if (item.separatorBefore) {
                shown->addSeparator();
            }
            auto* action = shown->addAction(item.title);
            // An item may have several keys or none; an empty list leaves the action without a
            // shortcut.
            QList<QKeySequence> keys;
            for (const QString& key : item.shortcuts) {
                keys.append(QKeySequence(key, QKeySequence::PortableText));
            }
            action->setShortcuts(keys);
            if (item.command == MenuCommand::quit) {
                // On macOS Qt uses the role, not the text, to move this entry into the application
                // menu.
                action->setMenuRole(QAction::QuitRole);
            }
            connect(action, &QAction::triggered, this, [this, which = item.command] {
                m_model.run(which);
            });
            // One action is kept for each command. A second item with the same command would take
            // the first one's place here, and refresh() would no longer reach the first.
            m_menuActions[item.command] = action;
        }
        // The spectrum's title follows a flag that others may change: read it on opening.
        connect(shown, &QMenu::aboutToShow, this, &MainWindow::refresh);
    }
}

// Creates one widget for each section, in order and hidden. Later changes only show, hide or fill
// these widgets, so a section's position never has to be worked out again. The layout must already
// be installed on a widget, which becomes the parent of everything made here.
void MainWindow::makeColumn(QVBoxLayout* column)
{
    QWidget* parent = column->parentWidget();
    // The room is what stands in the column and goes into m_banners; the banner inside it is
    // returned as well, so that its texts can be set.
    const auto bannerRoom = [this, parent](MainSection section) {
        const BannerRoom made = makeBannerRoom(parent);
        m_banners[section] = made.room;
        return made;
    };
    // The banners are made before the loop below, which recognises a banner section by finding it
    // in m_banners.
    const BannerRoom error = bannerRoom(MainSection::errorBanner);
    const BannerRoom deadAir = bannerRoom(MainSection::deadAirBanner);
    const BannerRoom health = bannerRoom(MainSection::healthBanner);
    m_errorBanner = error.banner;
    m_deadAirBanner = deadAir.banner;
    m_healthBanner = health.banner;
    connect(m_errorBanner, &BannerView::dismissRequested, this, [this] { m_model.dismissError(); });
    connect(m_healthBanner, &BannerView::dismissRequested, this, [this] {
        m_model.dismissHealthWarning();
    });
    // The order of the enumerators is the order on screen. They have to run from 0 without gaps,
    // and nowPlaying has to be the last: a section after it would get no widget.
    for (int i = 0; i <= int(MainSection::nowPlaying); ++i) {
        const auto section = MainSection(i);
        QWidget* widget = nullptr;
        if (const auto banner = m_banners.find(section); banner != m_banners.end()) {
            widget = banner->second;
        } else if (isDivider(section)) {
            widget = makeDivider(parent);
        } else {
            widget = new QWidget(parent);
            auto* slot = new QVBoxLayout(widget);
            slot->setContentsMargins(0, 0, 0, 0);
            // The slot stays empty until setSectionView() fills it.
            m_slots[section] = slot;
        }
        // Nothing shows until refresh() has asked the model which sections are present.
        widget->setVisible(false);
        column->addWidget(widget);
        m_sections[section] = widget;
    }
}

// Takes the place of any view set before. Only sections with a slot qualify: at() throws for a
// banner or a divider.
void MainWindow::setSectionView(MainSection section, QWidget* view)
{
    QVBoxLayout* slot = m_slots.at(section);
    // A layout item does not own its widget, so both are deleted. This happens before the new view
    // goes in, so the view already in place must not be passed again.
    while (QLayoutItem* old = slot->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    slot->addWidget(view);
    // A present section without a view was kept hidden; now that the slot counts one item, it can
    // appear.
    refresh();
}

// Adds to the footer without removing anything, so a second call would put its view below the
// first. The slot's parent widget is the footer, which becomes visible here.
void MainWindow::setStatusBarView(QWidget* view)
{
    m_statusBarSlot->addWidget(view);
    m_statusBarSlot->parentWidget()->setVisible(true);
}

void MainWindow::setSummarySheetFactory(SummarySheetFactory factory)
{
    m_summaryFactory = std::move(factory);
    // The model may have wanted the sheet open already, while refreshSummarySheet() had no factory
    // to fill it with.
    refresh();
}

// Throws when the toolbar was not built with this action.
QAction* MainWindow::toolbarAction(ToolbarAction action) const
{
    return m_toolbarActions.at(action);
}

QAction* MainWindow::menuAction(MenuCommand command) const
{
    return m_menuActions.at(command);
}

// The order is that of the MenuCommand values, as the map sorts them, not that of the menus.
QList<QAction*> MainWindow::menuActions() const
{
    QList<QAction*> actions;
    for (const auto& [command, action] : m_menuActions) {
        actions.append(action);
    }
    return actions;
}

// Can run at any time and as often as needed: it sets everything from the model's present state
// and does not depend on what changed.
void MainWindow::refresh()
{
    const MainWindowPresentation now = m_model.presentation();
    const auto shows = [&now](MainSection section) {
        return std::find(now.sections.begin(), now.sections.end(), section) != now.sections.end();
    };
    // A banner that comes shows what it says from its first frame; one that leaves keeps what it
    // said until it has gone.
    if (shows(MainSection::errorBanner)) {
        m_errorBanner->setPresentation(m_model.errorBanner());
    }
    if (shows(MainSection::deadAirBanner)) {
        m_deadAirBanner->setPresentation(m_model.deadAirBanner());
    }
    if (shows(MainSection::healthBanner)) {
        m_healthBanner->setPresentation(m_model.healthBanner());
    }
    for (const auto& [section, widget] : m_sections) {
        const bool present = shows(section);
        const auto slot = m_slots.find(section);
        // Only a slot can be empty. A divider has none, so presence alone decides for it, while a
        // present section whose slot counts 0 items stays hidden and leaves no gap.
        const bool empty = slot != m_slots.end() && slot->second->count() == 0;
        if (const auto banner = m_banners.find(section); banner != m_banners.end()) {
            // The room handles a banner's coming and going itself; setting its visibility directly
            // would cut the movement short.
            banner->second->setRevealed(present);
        } else {
            widget->setVisible(present && !empty);
        }
    }
    for (const ToolbarItem& item : now.toolbar) {
        m_toolbarActions.at(item.action)->setEnabled(item.enabled);
    }
    for (const Menu& menu : m_model.menus()) {
        for (const MenuItem& item : menu.items) {
            QAction* action = m_menuActions.at(item.command);
            // Titles can change with the state, so they are set again along with the enabled flag;
            // the keys stay as makeMenus() set them.
            action->setText(item.title);
            action->setEnabled(item.enabled);
        }
    }
    refreshSummarySheet(now.summarySheetOpen, now.summarySheetBroadcast);
}

// Brings the sheet to the wanted state: closes it, leaves it, changes its content or builds it.
// Asking for the state it is already in does nothing.
void MainWindow::refreshSummarySheet(bool open, std::uint64_t broadcast)
{
    if (!open) {
        if (m_summarySheet) {
            // Closing a shown dialog also emits finished, so the model's summarySheetClosed() runs
            // for a close the model itself asked for.
            m_summarySheet->close();
        }
        return;
    }
    if (!m_summaryFactory) {
        return;
    }
    if (m_summarySheet) {
        // A sheet left open over the next broadcast shows that broadcast's summary whole: its
        // heading, figures and recording all come from the one summary.
        if (broadcast != m_summaryBroadcast) {
            // With content made for broadcast 7, a refresh naming 7 changes nothing. One naming 8
            // comes here once, as m_summaryBroadcast is 8 afterwards.
            replaceSummaryContent(broadcast);
        }
        return;
    }
    auto* sheet = new QDialog(this);
    // Once the sheet is deleted, m_summarySheet turns null by itself, and the next opening builds
    // a new sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(u"Stream Summary"_s);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    m_summaryContent = m_summaryFactory(sheet);
    m_summaryBroadcast = broadcast;
    layout->addWidget(m_summaryContent);
    // However the sheet goes (its own button, Esc, the window manager), the controller hears.
    connect(sheet, &QDialog::finished, this, [this] { m_model.summarySheetClosed(); });
    // Stored before opening, so that a refresh arriving meanwhile finds this sheet instead of
    // building a second one.
    m_summarySheet = sheet;
    openSheet(*sheet);
}

// Needs an open sheet, which refreshSummarySheet() has checked. The dialog itself stays, so its
// finished connection goes on working.
void MainWindow::replaceSummaryContent(std::uint64_t broadcast)
{
    QLayout* layout = m_summarySheet->layout();
    // The pointer is null if the content has been deleted in the meantime; then there is nothing
    // to take out.
    if (m_summaryContent) {
        layout->removeWidget(m_summaryContent);
        // Out of the sheet at once; deleted once whatever is under way in it has ended.
        m_summaryContent->setParent(nullptr);
        m_summaryContent->deleteLater();
    }
    m_summaryContent = m_summaryFactory(m_summarySheet);
    m_summaryBroadcast = broadcast;
    layout->addWidget(m_summaryContent);
    // The new content may want another size than the old one, so the sheet is fitted to it.
    m_summarySheet->adjustSize();
    // The keyboard stays in the sheet, on its default button.
    m_summaryContent->setFocus();
}

void MainWindow::showAbout()
{
    // A second request brings the open box to the front, so there is never more than one.
    if (m_aboutBox) {
        m_aboutBox->raise();
        m_aboutBox->activateWindow();
        return;
    }
    const AboutPresentation about = m_model.about();
    // A sheet of the house style, its texts in labels of its own: the name as the headline, the
    // version in the text's colour and the credits below it in theirs, each plain text.
    auto* box = new QDialog(this);
    box->setWindowTitle(u"About "_s + about.applicationName);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setMinimumWidth(MessageBox::kMinimumWidth);
    auto* icon = new QLabel(box);
    icon->setPixmap(avatarPixmap(kAboutIconSize, devicePixelRatioF()));
    // Aligned to the top, the icon stays level with the name however many lines the credits wrap
    // to.
    icon->setAlignment(Qt::AlignTop);
    auto* name = makePlainLabel(Theme::font(Theme::FontRole::headline), box, about.applicationName);
    name->setObjectName(u"aboutName"_s);
    auto* version = makePlainLabel(Theme::font(Theme::FontRole::body),
                                   box,
                                   u"Version "_s + about.version + u" ("_s + about.build + u")"_s);
    version->setObjectName(u"aboutVersion"_s);
    auto* credits = makePlainLabel(Theme::font(Theme::FontRole::body), box, about.credits);
    credits->setObjectName(u"aboutCredits"_s);
    credits->setWordWrap(true);
    setTextColour(credits, Theme::color(about.creditsColour, box->palette()));
    // A button of its own: the style's standard one would carry an icon, which the house
    // style's buttons do not.
    auto* buttons = new QDialogButtonBox(box);
    // The accept role makes a click emit the box's accepted signal, which closes the dialog and,
    // by its attribute, deletes it.
    QPushButton* ok = buttons->addButton(u"OK"_s, QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kAboutSpacing);
    texts->addWidget(name);
    texts->addWidget(version);
    // Sets the credits a little further from the version than the version is from the name.
    texts->addSpacing(kAboutSpacing);
    texts->addWidget(credits);
    auto* row = new QHBoxLayout;
    row->setSpacing(kAboutPadding);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(kAboutPadding, kAboutPadding, kAboutPadding, kAboutPadding);
    column->setSpacing(kAboutPadding);
    column->addLayout(row);
    column->addWidget(buttons);
    // Return closes the box.
    ok->setDefault(true);
    m_aboutBox = box;
    openSheet(*box);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A spontaneous event comes from the window system, not from a call that shows the window.
    if (!event->spontaneous()) {
        Q_EMIT shown();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // The base class has settled by now whether the window closes; a refused close emits nothing.
    // An accepted one is announced while the window is still on screen, as Qt hides it only after
    // this handler.
    if (event->isAccepted()) {
        Q_EMIT closed();
    }
}

} // namespace zelvor::ui
