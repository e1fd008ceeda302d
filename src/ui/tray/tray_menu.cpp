/*
 * Creates the menu's items once, from the list presentTrayMenu() gives at construction, and from
 * then on updates them in place. Choosing an item calls the view model. The view model's changed
 * signal and the menu's own aboutToShow both lead to refresh(), which presents the list again and
 * writes it into the stored actions.
 */
#include "ui/tray/tray_menu.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"

#include <QAction>

namespace zelvor::ui {

TrayMenu::TrayMenu(MenuBarPanelViewModel& model, QWidget* parent) : QMenu(parent), m_model(model)
{
    setToolTipsVisible(true);
    for (const TrayMenuItem& item : presentTrayMenu(m_model.presentation())) {
        if (item.separatorBefore) {
            addSeparator();
        }
        QAction* action = addAction(item.title);
        action->setCheckable(item.checkable);
        m_actions[item.command] = action;
        switch (item.command) {
        case TrayMenuCommand::status:
            break;
        case TrayMenuCommand::broadcast:
            connect(
                action, &QAction::triggered, &m_model, [this] { m_model.pressBroadcastButton(); });
            break;
        case TrayMenuCommand::microphone:
            connect(action, &QAction::triggered, &m_model, &MenuBarPanelViewModel::setMicEnabled);
            break;
        case TrayMenuCommand::showMainWindow:
            connect(action, &QAction::triggered, &m_model, &MenuBarPanelViewModel::showMainWindow);
            break;
        case TrayMenuCommand::quit:
            connect(action, &QAction::triggered, &m_model, &MenuBarPanelViewModel::quit);
            break;
        }
    }
    connect(&m_model, &MenuBarPanelViewModel::changed, this, &TrayMenu::refresh);
    connect(this, &QMenu::aboutToShow, this, &TrayMenu::refresh);
    // The loop above sets only titles and checkability; enabled state, check marks, tool tips and
    // icons first come from this call.
    refresh();
}

QAction* TrayMenu::action(TrayMenuCommand command) const
{
    const auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

void TrayMenu::refresh()
{
    const QColor tint = Theme::textColor(ThemeColor::label, palette());
    for (const TrayMenuItem& item : presentTrayMenu(m_model.presentation())) {
        // at() throws for a command that got no action in the constructor, so the presented list
        // has to keep the same commands for the menu's whole life.
        QAction* action = m_actions.at(item.command);
        action->setText(item.title);
        action->setEnabled(item.enabled);
        // setChecked() emits toggled but not triggered, so showing the microphone's state does not
        // call setMicEnabled() back.
        action->setChecked(item.checked);
        action->setToolTip(item.help.isEmpty() ? item.title : item.help);
        // Only a new symbol gets a new icon: an icon always counts as a change of the item.
        if (action->property("symbol").toString() != item.iconSymbol) {
            action->setProperty("symbol", item.iconSymbol);
            action->setIcon(item.iconSymbol.isEmpty() ? QIcon()
                                                      : IconProvider::icon(item.iconSymbol, tint));
        }
    }
}

} // namespace zelvor::ui
