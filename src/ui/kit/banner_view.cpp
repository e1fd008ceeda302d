/*
 * Shows one banner and reports its dismissal. setPresentation stores the presentation and passes
 * its texts and colours to the child widgets, renderIcons draws both symbols from the stored copy,
 * and paintEvent fills the rounded shape behind them. A click on the dismiss button becomes a
 * signal sent while a MotionScope lives, so animations started by directly connected slots can
 * take its motion. makeBannerRoom sets such a view on a filled backing and hands that to a
 * TopEdgeReveal.
 */
#include "ui/kit/banner_view.h"

#include "ui/kit/animation.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/top_edge_reveal.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

constexpr int kInset = 10;
constexpr int kSpacing = 8;
constexpr qreal kRadius = 8.0;
constexpr int kIconSize = 18;
constexpr qreal kDismissOpacity = 0.8;
constexpr qreal kDetailOpacity = 0.8;
constexpr qreal kFocusRingWidth = 1.5;

} // namespace

/// The banner's dismiss button: its symbol alone, on the banner's colour. The style's panel
/// behind a tool button that is pointed at or pressed would show as a light square on the
/// banner, also while the banner leaves after the click. The pointing hand says it can be
/// clicked; a ring in the banner's text colour shows it has the keyboard's focus.
class DismissButton final : public QToolButton
{
public:
    explicit DismissButton(QWidget* parent) : QToolButton(parent) {}

    void setRingColour(const QColor& colour)
    {
        m_ring = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRect symbol(QPoint(), iconSize());
        symbol.moveCenter(rect().center());
        icon().paint(&painter, symbol);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Both flags are needed: focus that came from a mouse click draws no ring.
        if (option.state.testFlag(QStyle::State_HasFocus) &&
            option.state.testFlag(QStyle::State_KeyboardFocusChange)) {
            painter.setPen(QPen(m_ring, kFocusRingWidth));
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so half of its 1.5 pixels, 0.75, falls outside. Inset
            // by that much, the ring of a 30-pixel button is 28.5 across at its middle and 30 at
            // its outer edge, and is not clipped.
            const qreal inset = kFocusRingWidth / 2;
            painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        }
    }

private:
    QColor m_ring;
};

BannerView::BannerView(QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_text(new ElidedLabel(this)),
      m_detail(new QLabel(this)), m_dismiss(new DismissButton(this))
{
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(Theme::font(Theme::FontRole::caption2));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setIconSize({kIconSize, kIconSize});
    m_dismiss->setCursor(Qt::PointingHandCursor);
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        // Lives until the lambda returns. A slot connected through a queue would run after that
        // and no longer see the dismiss motion.
        const MotionScope dismissing(motion::kDismiss);
        Q_EMIT dismissRequested();
    });

    auto* textColumn = new QWidget(this);
    auto* texts = new QVBoxLayout(textColumn);
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_text);
    texts->addWidget(m_detail);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, kInset, kInset, kInset);
    row->setSpacing(kSpacing);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The text column alone stretches, so spare width goes to the text and the symbols stay at the
    // edges.
    row->addWidget(textColumn, 1, Qt::AlignVCenter);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    // Vertically, the hinted height is also the least: a layout may make the banner taller but not
    // squeeze its text.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void BannerView::setPresentation(const BannerPresentation& banner)
{
    // While the stored banner has no symbol, even an equal one is applied, so that a first call is
    // not skipped for matching the view's initial state.
    if (banner == m_banner && !m_banner.iconSymbol.isEmpty()) {
        return;
    }
    // Stored before renderIcons and the next paint, which read the banner from here.
    m_banner = banner;
    // The detail line is the only line of a banner that has one, in the headline's place.
    m_text->setFont(Theme::font(Theme::FontRole::caption,
                                banner.detail.isEmpty() ? QFont::Normal : QFont::DemiBold));
    m_text->setMaxLines(banner.maxLines);
    m_text->setText(banner.text);
    m_detail->setText(banner.detail);
    m_detail->setVisible(!banner.detail.isEmpty());
    // The button depends on whether there is a help text at all, not on its content; without one,
    // the old tooltip and name are cleared as well.
    m_dismiss->setVisible(banner.dismissHelp.has_value());
    m_dismiss->setToolTip(banner.dismissHelp.value_or(QString()));
    m_dismiss->setAccessibleName(banner.dismissHelp.value_or(QString()));
    setAccessibleName(banner.accessibleLabel);
    // Without a name of its own the label would be read out by its text, which may differ from the
    // banner's label.
    m_text->setAccessibleName(banner.accessibleLabel);
    const QColor foreground = Theme::color(banner.foreground);
    m_text->setTextColor(foreground);
    // Starts from the label's own palette, so that only the text colour differs.
    QPalette detailPalette = m_detail->palette();
    detailPalette.setColor(QPalette::WindowText, Theme::withOpacity(foreground, kDetailOpacity));
    m_detail->setPalette(detailPalette);
    renderIcons();
    // The children repaint themselves; this is for the fill, whose colour may have changed.
    update();
}

void BannerView::renderIcons()
{
    const QColor foreground = Theme::color(m_banner.foreground);
    m_icon->setPixmap(IconProvider::pixmap(
        m_banner.iconSymbol, {kIconSize, kIconSize}, foreground, devicePixelRatioF()));
    m_dismiss->setIcon(IconProvider::icon(u"xmark.circle.fill"_s,
                                          Theme::withOpacity(foreground, kDismissOpacity)));
    m_dismiss->setRingColour(foreground);
}

void BannerView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(shape, Theme::withOpacity(Theme::color(m_banner.colour), kBannerOpacity));
}

void BannerView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderIcons();
    }
}

BannerRoom makeBannerRoom(QWidget* parent, const QMargins& margins)
{
    // On the window's background, not on whatever lies beneath it.
    auto* backing = new QWidget(parent);
    backing->setBackgroundRole(QPalette::Window);
    backing->setAutoFillBackground(true);
    auto* banner = new BannerView(backing);
    auto* column = new QVBoxLayout(backing);
    column->setContentsMargins(margins);
    column->setSpacing(0);
    column->addWidget(banner);
    // The struct owns nothing: the banner belongs to the backing, and Qt's parents delete the
    // widgets.
    return {new TopEdgeReveal(backing, motion::kBannerTransition, parent), banner};
}

} // namespace zelvor::ui
