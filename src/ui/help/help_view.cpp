/*
 * Builds the whole guide once, in the constructor, from the presentation made of the inputs;
 * afterwards nothing changes but its colours. makeHeader and makeSection create the widgets and
 * record the labels whose look depends on the palette, and renderColours fills in symbols and text
 * colours from those records. It runs at the end of construction and again after each palette or
 * style change, so a new coloured widget has to be recorded too, or it keeps its first look.
 */
#include "ui/help/help_view.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kMargin = 24;
constexpr int kSpacing = 24;
constexpr int kHeaderSpacing = 12;
constexpr int kSectionSpacing = 8;
constexpr int kLabelSpacing = 6;

/// A symbol drawn as tall as a line of the font.
int symbolSize(const QFont& font)
{
    return QFontMetrics(font).height();
}

} // namespace

HelpView::HelpView(const HelpInputs& inputs, QWidget* parent)
    : QWidget(parent), m_shown(presentHelp(inputs))
{
    setMinimumSize(help::kMinimumWidth, help::kMinimumHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went would change the width the paragraphs wrap at, and with it
    // the height that decides whether the bar is needed. Always shown, it keeps that width steady.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSpacing);
    column->addWidget(makeHeader(content));
    // The sections are made in presentation order, which renderColours relies on to match icons
    // with symbols.
    for (const HelpSection& section : m_shown.sections) {
        column->addWidget(makeSection(section, content));
    }
    // In a window taller than the guide, the spare height goes below the last section instead of
    // between the sections.
    column->addStretch(1);
    scroll->setWidget(content);
    // The keyboard scrolls the guide: it is the only thing to reach.
    scroll->setFocusPolicy(Qt::StrongFocus);
    // Giving the view the focus gives it to the scroll area, which handles the scrolling keys.
    setFocusProxy(scroll);
    // Last, because it uses the header's icon and subtitle, null until makeHeader has run.
    renderColours();
}

QWidget* HelpView::makeHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = makeRow(header, kHeaderSpacing);
    const QFont iconFont = Theme::font(Role::largeTitle);
    m_headerIcon = new QLabel(header);
    // The size is fixed before any pixmap exists: renderColours asks for a pixmap of the label's
    // own size.
    m_headerIcon->setFixedSize(symbolSize(iconFont), symbolSize(iconFont));
    row->addWidget(m_headerIcon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(makePlainLabel(Theme::font(Role::title, QFont::Bold), header, m_shown.title));
    m_subtitle = makePlainLabel(Theme::font(Role::subheadline), header, m_shown.subtitle);
    titles->addWidget(m_subtitle);
    row->addLayout(titles);
    row->addStretch(1);
    return header;
}

QWidget* HelpView::makeSection(const HelpSection& section, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSectionSpacing);

    auto* label = new QWidget(widget);
    auto* labelRow = makeRow(label, kLabelSpacing);
    const QFont headline = Theme::font(Role::headline);
    auto* icon = new QLabel(label);
    icon->setFixedSize(symbolSize(headline), symbolSize(headline));
    // One icon per section, without gaps: the icon at index 2 gets the symbol of sections.at(2).
    m_sectionIcons.append(icon);
    labelRow->addWidget(icon);
    labelRow->addWidget(makePlainLabel(headline, label, section.title));
    labelRow->addStretch(1);
    column->addWidget(label);

    // Shown as written: a line starting with "- " or a number is text, not a list.
    QLabel* text = makePlainLabel(Theme::font(Role::callout), widget, section.text);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // A word-wrapping label's height follows its width: the scroll area makes the guide as tall
    // as its paragraphs need at the window's width.
    m_sectionTexts.append(text);
    column->addWidget(text);
    return widget;
}

void HelpView::renderColours()
{
    // A symbol's colour is drawn into its pixmap, so a new palette does not reach it by itself:
    // each run draws the pixmaps again, for the palette and pixel ratio of that moment.
    const QPalette& colours = palette();
    const qreal ratio = devicePixelRatioF();
    m_headerIcon->setPixmap(IconProvider::pixmap(m_shown.headerSymbol,
                                                 m_headerIcon->size(),
                                                 Theme::color(ThemeColor::accent, colours),
                                                 ratio));
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    setTextColour(m_subtitle, secondary);
    const QColor label = Theme::color(ThemeColor::label, colours);
    for (qsizetype i = 0; i < m_sectionIcons.size(); ++i) {
        QLabel* icon = m_sectionIcons.at(i);
        icon->setPixmap(
            IconProvider::pixmap(m_shown.sections.at(i).symbol, icon->size(), label, ratio));
    }
    for (QLabel* text : m_sectionTexts) {
        setTextColour(text, secondary);
    }
}

void HelpView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
