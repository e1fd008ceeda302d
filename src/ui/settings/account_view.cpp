/*
 * Shows the sign-in state as a row with one button. Every change of state runs through render(),
 * which turns the manager's state into a presentation, keeps it in m_shown and fills the widgets
 * from it. The colour pass and the button handler read m_shown instead of asking the manager
 * again, so a click does what the button's text said.
 */
#include "ui/settings/account_view.h"

#include "account/auth_manager.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvor::ui {
namespace {

constexpr int kRowSpacing = 8;
constexpr int kTextSpacing = 2;

// Follows the title font's height, so the symbol grows with the text size.
int symbolSize()
{
    return QFontMetrics(Theme::font(Theme::FontRole::title3)).height();
}

} // namespace

AccountView::AccountView(account::AuthManager& auth, QWidget* parent)
    : QWidget(parent), m_auth(auth)
{
    auto* row = makeRow(this, kRowSpacing);
    m_symbol = new QLabel(this);
    // The size must be fixed before the first render(), which draws the pixmap at the label's
    // current size.
    m_symbol->setFixedSize(symbolSize(), symbolSize());
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTextSpacing);
    m_title = makePlainLabel(Theme::font(Theme::FontRole::callout, QFont::Medium), this);
    texts->addWidget(m_title);
    m_detail = makePlainLabel(Theme::font(Theme::FontRole::caption), this);
    texts->addWidget(m_detail);
    m_failure = new ElidedLabel(this);
    m_failure->setFont(Theme::font(Theme::FontRole::caption));
    texts->addWidget(m_failure);
    row->addLayout(texts, 1);

    m_button = new QPushButton(this);
    m_button->setFont(Theme::font(Theme::FontRole::callout));
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, &AccountView::buttonPressed);

    // The signal reports later changes only, so the state at construction is rendered by hand
    // right after.
    connect(&m_auth, &account::AuthManager::authStateChanged, this, &AccountView::render);
    render();
}

void AccountView::render()
{
    m_shown = presentAccount(m_auth.authState());
    m_title->setText(m_shown.title);
    // A line limit above 0 selects the eliding label, 0 the plain one. Just one of the two is
    // visible, and the other is emptied so that no old text stays behind.
    const bool limited = m_shown.detailMaxLines > 0;
    m_detail->setVisible(!limited);
    m_failure->setVisible(limited);
    m_detail->setText(limited ? QString() : m_shown.detail);
    m_detail->setTextInteractionFlags(m_shown.detailSelectable ? Qt::TextSelectableByMouse
                                                               : Qt::NoTextInteraction);
    m_failure->setText(limited ? m_shown.detail : QString());
    m_failure->setMaxLines(m_shown.detailMaxLines);
    m_button->setText(m_shown.buttonText);
    m_button->setToolTip(m_shown.buttonHelp);
    m_button->setDefault(m_shown.buttonProminent);
    renderColours();
}

// Kept apart from render() because a new palette or style changes the pixmap and colours but not
// the content.
void AccountView::renderColours()
{
    const QPalette& colours = palette();
    m_symbol->setPixmap(IconProvider::pixmap(m_shown.symbol,
                                             m_symbol->size(),
                                             Theme::color(m_shown.tint, colours),
                                             devicePixelRatioF()));
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    setTextColour(m_detail, secondary);
    m_failure->setTextColor(secondary);
    // Back to the inherited palette first, so that a button that stops being prominent loses
    // the accent fill.
    m_button->setPalette(QPalette());
    if (m_shown.buttonProminent) {
        setProminent(m_button);
    }
}

// Changes no widget itself: the row is redrawn when authStateChanged arrives.
void AccountView::buttonPressed()
{
    switch (m_shown.action) {
    case AccountAction::signIn:
        m_auth.startLogin();
        break;
    case AccountAction::signOut:
        m_auth.logout();
        break;
    }
}

// The colour pass sets palettes on child widgets, not on this view, so it does not trigger itself
// again.
void AccountView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
