/*
 * Builds a card with a symbol, a title over an artist and a trailing caption, and keeps it in step
 * with the broadcaster state. The state's change signal leads to refresh(), which passes the
 * current value to showInfo(); that turns it into a presentation, keeps it in m_shown and writes
 * it to the labels. Colours take a separate path through renderColours(), run once at construction
 * and again when the palette or style changes.
 */
#include "ui/main_window/now_playing_view.h"

#include "audio/now_playing_info.h"
#include "broadcast/broadcaster_state.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kInset = 10;
constexpr int kRadius = 8;
constexpr int kSpacing = 10;
constexpr int kLineSpacing = 2;

} // namespace

NowPlayingView::NowPlayingView(broadcast::BroadcasterState& state, QWidget* parent)
    : Card(parent, kRadius), m_state(state), m_icon(new QLabel(this)),
      m_title(new ElidedLabel(this)), m_artist(new ElidedLabel(this)), m_caption(new QLabel(this))
{
    // The note is as large as a line of the third title style.
    const int iconSize = QFontMetrics(Theme::font(Role::title3)).height();
    // renderColours() reads this size back when it makes the pixmap, so it has to be fixed before
    // the first call.
    m_icon->setFixedSize(iconSize, iconSize);
    m_title->setFont(Theme::font(Role::caption, QFont::Medium));
    m_title->setMaxLines(1);
    m_artist->setFont(Theme::font(Role::caption2));
    m_artist->setMaxLines(1);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setFont(Theme::font(Role::caption2));
    m_caption->setText(nowPlayingCard().caption);

    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kLineSpacing);
    column->addWidget(m_title);
    column->addWidget(m_artist);

    // The padding is the row's: see Card.
    setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, kInset, kInset, kInset);
    row->setSpacing(kSpacing);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The texts take the free space, so that a long title is cut rather than pushing the
    // caption out; they stay at the leading edge.
    row->addWidget(texts, 1, Qt::AlignVCenter);
    row->addWidget(m_caption, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(&m_state,
            &broadcast::BroadcasterState::nowPlayingInfoChanged,
            this,
            &NowPlayingView::refresh);
    // The signal reports later changes only; this call shows what the state already holds.
    refresh();
    renderColours();
}

void NowPlayingView::refresh()
{
    showInfo(m_state.nowPlayingInfo());
}

void NowPlayingView::showInfo(const audio::NowPlayingInfo& info)
{
    m_shown = presentNowPlaying(info);
    m_title->setText(m_shown.title);
    m_artist->setText(m_shown.artist);
    // A hidden label takes no room in the column, so a title alone sits centred beside the symbol.
    m_artist->setVisible(m_shown.showsArtist);
    // One element for assistive technology: the card's label stands for its texts.
    setAccessibleName(m_shown.accessibleLabel);
}

void NowPlayingView::renderColours()
{
    const NowPlayingCard& card = nowPlayingCard();
    const QPalette& colours = palette();
    // The tint is baked into the pixmap, so a new palette cannot recolour it and it has to be
    // rendered again.
    m_icon->setPixmap(IconProvider::pixmap(card.symbol,
                                           m_icon->size(),
                                           Theme::color(card.symbolColour, colours),
                                           devicePixelRatioF()));
    m_artist->setTextColor(Theme::color(ThemeColor::secondaryLabel, colours));
    // Starts from the caption's own palette so that only the text role changes. Setting it sends a
    // change event to the caption, not to this card, so changeEvent() is not entered again.
    QPalette captionPalette = m_caption->palette();
    captionPalette.setColor(QPalette::WindowText, Theme::color(ThemeColor::tertiaryLabel, colours));
    m_caption->setPalette(captionPalette);
}

void NowPlayingView::changeEvent(QEvent* event)
{
    Card::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
