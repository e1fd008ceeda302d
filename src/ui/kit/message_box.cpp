#include "ui/kit/message_box.h"

#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLayout>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

/// What a title bar holds beside the title: the window's icon and its buttons, and margins.
constexpr int kTitleBarAllowance = 120;

} // namespace

MessageBox::MessageBox(Icon icon,
                       const QString& title,
                       const QString& text,
                       const QString& informative,
                       QWidget* parent)
    : QMessageBox(icon, title, {}, NoButton, parent)
{
    setPlainTexts(*this, text, informative);
    if (auto* headline = findChild<QLabel*>(u"qt_msgbox_label"_s)) {
        headline->setFont(Theme::font(Theme::FontRole::headline));
    }
}

int MessageBox::minimumBoxWidth() const
{
    // The desktop follows the title with the application's name; the title bar's font is the
    // desktop's, taken here as the application's in bold.
    QString shownTitle = windowTitle();
    const QString name = QGuiApplication::applicationDisplayName();
    if (!name.isEmpty() && !shownTitle.endsWith(name)) {
        shownTitle += (shownTitle.isEmpty() ? QString() : u" \u2014 "_s) + name;
    }
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(shownTitle);
    return std::max(kMinimumWidth, titleWidth + kTitleBarAllowance);
}

void MessageBox::showEvent(QShowEvent* event)
{
    styleButtons();
    QMessageBox::showEvent(event);
    widen();
}

bool MessageBox::event(QEvent* event)
{
    const bool handled = QMessageBox::event(event);
    // The message box sizes itself anew at each layout request, narrower than wanted.
    if (event->type() == QEvent::LayoutRequest) {
        widen();
    }
    return handled;
}

void MessageBox::changeEvent(QEvent* event)
{
    QMessageBox::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        styleButtons();
    }
}

void MessageBox::styleButtons()
{
    for (QAbstractButton* button : buttons()) {
        if (!button->icon().isNull()) {
            button->setIcon(QIcon());
        }
        if (buttonRole(button) == DestructiveRole) {
            setDestructive(button);
        }
    }
}

void MessageBox::widen()
{
    const int least = minimumBoxWidth();
    if (!isVisible() || width() >= least) {
        return;
    }
    QLayout* grid = layout();
    grid->activate();
    const int height = grid->hasHeightForWidth() ? grid->totalHeightForWidth(least)
                                                 : grid->totalMinimumSize().height();
    setFixedSize(least, std::max(height, grid->totalMinimumSize().height()));
}

} // namespace zelvor::ui
