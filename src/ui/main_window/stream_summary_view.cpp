/*
 * Shows the summary of one broadcast: title and duration, a grid of figures, and a "Done" button,
 * with a servers line and a button that reveals the recording only when the summary has them. The
 * constructor decides which of these parts exist; present() later replaces the duration and the
 * figures' values but never adds or removes a widget. Everything that depends on the palette is
 * left to renderColours(), which runs at the end of construction and again after a theme change.
 * The view does not close itself but emits closeRequested.
 */
#include "ui/main_window/stream_summary_view.h"

#include "desktop/desktop_services.h"
#include "ui/kit/card.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kPadding = 24;
constexpr int kSpacing = 20;
constexpr int kHeaderSpacing = 6;
constexpr int kHeaderIconSize = 36;
constexpr int kGridColumnSpacing = 8;
constexpr int kGridRowSpacing = 12;
constexpr int kFigureRadius = 8;
constexpr int kFigurePadding = 8;
constexpr int kFigureSpacing = 4;
constexpr int kServersSpacing = 4;
constexpr int kButtonIconSize = 16;
/// A symbol drawn as tall as a line of the font.
int symbolSize(const QFont& font)
{
    return QFontMetrics(font).height();
}

} // namespace

// The presentation is made in the initialiser list because the make functions called below take
// their texts from m_shown.
StreamSummaryView::StreamSummaryView(const broadcast::StreamSummary& summary,
                                     desktop::DesktopServices& desktop,
                                     QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_shown(presentStreamSummary(summary))
{
    const StreamSummaryCard& card = streamSummaryCard();
    // Only the width is fixed; the height follows from the parts that are present.
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    column->addWidget(makeHeader());
    column->addWidget(makeDivider(this));
    column->addWidget(makeFigures());
    // makeServersLine() dereferences the text, so it may be called only when there is one. Without
    // it the line takes no space, and renderColours() skips its icon and text.
    if (m_shown.serversText) {
        column->addWidget(makeServersLine(), 0, Qt::AlignHCenter);
    }
    // No recording, no button: m_reveal then stays null, which renderColours() checks.
    if (m_shown.recordingPath) {
        m_reveal = new QPushButton(card.revealTitle, this);
        m_reveal->setFont(Theme::font(Role::footnote));
        m_reveal->setIconSize({kButtonIconSize, kButtonIconSize});
        m_reveal->setToolTip(card.revealHelp);
        // Return stays with "Done" while this button has the focus.
        m_reveal->setAutoDefault(false);
        // The path is read at the click, not captured. Dereferencing it is valid because the
        // button exists only if a path was set, and present() leaves the path alone.
        connect(m_reveal, &QPushButton::clicked, this, [this] {
            m_desktop.revealFile(*m_shown.recordingPath);
        });
        column->addWidget(m_reveal, 0, Qt::AlignHCenter);
    }
    column->addWidget(makeDivider(this));
    m_done = new QPushButton(card.doneTitle, this);
    m_done->setToolTip(card.doneHelp);
    m_done->setDefault(true);
    // The signal is passed on as it is, so closing is up to whoever shows the view.
    connect(m_done, &QPushButton::clicked, this, &StreamSummaryView::closeRequested);
    column->addWidget(m_done, 0, Qt::AlignHCenter);
    // Giving the view the focus gives it to "Done", so the keyboard works at once without the
    // owner knowing the button.
    setFocusProxy(m_done);
    // Has to come last: it uses the header icon, the figures' widgets and "Done" without checking
    // for null.
    renderColours();
}

void StreamSummaryView::present(const broadcast::StreamSummary& summary)
{
    const StreamSummaryPresentation shown = presentStreamSummary(summary);
    // Only these two parts are taken over. The servers text and the recording path keep their
    // first values, because their widgets were made, or left out, to match them.
    m_shown.duration = shown.duration;
    m_shown.figures = shown.figures;
    m_duration->setText(m_shown.duration);
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        // Label and symbol are not set again, so each figure has to keep its place in the list; a
        // different order would put values under the wrong labels.
        m_figures[i].value->setText(m_shown.figures[i].value);
        // The description repeats the value for screen readers and has to change with it, or the
        // old figure would be read out.
        m_figures[i].card->setAccessibleDescription(m_shown.figures[i].value);
    }
}

QWidget* StreamSummaryView::makeHeader()
{
    const StreamSummaryCard& card = streamSummaryCard();
    auto* header = new QWidget(this);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kHeaderSpacing);
    m_headerIcon = new QLabel(header);
    // renderColours() takes the pixmap's size from the label, so the size must be fixed before the
    // first rendering.
    m_headerIcon->setFixedSize(kHeaderIconSize, kHeaderIconSize);
    m_title = makePlainLabel(Theme::font(Role::title2, QFont::DemiBold), header, card.title);
    // Digits of equal width keep the centred duration from shifting when present() changes it to
    // one of the same length.
    m_duration =
        makePlainLabel(Theme::monospacedDigits(Role::title, QFont::Bold), header, m_shown.duration);
    column->addWidget(m_headerIcon, 0, Qt::AlignHCenter);
    // Each text is centred under the symbol it belongs to.
    for (QLabel* line : {m_title, m_duration}) {
        line->setAlignment(Qt::AlignCenter);
        column->addWidget(line);
    }
    return header;
}

QWidget* StreamSummaryView::makeFigures()
{
    auto* grid = new QWidget(this);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(kGridColumnSpacing);
    layout->setVerticalSpacing(kGridRowSpacing);
    const QFont iconFont = Theme::font(Role::title3);
    constexpr int kColumns = 2;
    // One index links three things: the figure in m_shown, its widgets in m_figures and its cell.
    // present() and renderColours() rely on the same link.
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        const SummaryFigure& figure = m_shown.figures[i];
        FigureWidgets& widgets = m_figures[i];
        widgets.card = new Card(grid, kFigureRadius);
        // The padding is the column's: see Card.
        widgets.card->setContentsMargins(0, 0, 0, 0);
        auto* column = new QVBoxLayout(widgets.card);
        column->setContentsMargins(kFigurePadding, kFigurePadding, kFigurePadding, kFigurePadding);
        column->setSpacing(kFigureSpacing);
        widgets.icon = new QLabel(widgets.card);
        // The icons stay empty here; renderColours() draws them at this size.
        widgets.icon->setFixedSize(symbolSize(iconFont), symbolSize(iconFont));
        widgets.value =
            makePlainLabel(Theme::monospacedDigits(Role::headline), widgets.card, figure.value);
        widgets.label = makePlainLabel(Theme::font(Role::caption), widgets.card, figure.label);
        column->addWidget(widgets.icon, 0, Qt::AlignHCenter);
        for (QLabel* line : {widgets.value, widgets.label}) {
            line->setAlignment(Qt::AlignCenter);
            column->addWidget(line);
        }
        // Read out as one element: the label, then its value.
        widgets.card->setAccessibleName(figure.label);
        widgets.card->setAccessibleDescription(figure.value);
        const int index = int(i);
        // Index 2 goes to row 2 / 2 = 1, column 2 % 2 = 0, so the third figure starts the second
        // row.
        layout->addWidget(widgets.card, index / kColumns, index % kColumns);
    }
    for (int column = 0; column < kColumns; ++column) {
        // Both columns get an equal share of the fixed width, whichever holds the longer text.
        layout->setColumnStretch(column, 1);
    }
    return grid;
}

// Requires m_shown.serversText to be set. The caller centres the line, so the row needs no stretch
// of its own.
QWidget* StreamSummaryView::makeServersLine()
{
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kServersSpacing);
    const QFont font = Theme::font(Role::caption);
    m_serversIcon = new QLabel(line);
    m_serversIcon->setFixedSize(symbolSize(font), symbolSize(font));
    m_serversText = makePlainLabel(font, line, *m_shown.serversText);
    row->addWidget(m_serversIcon, 0, Qt::AlignVCenter);
    row->addWidget(m_serversText, 0, Qt::AlignVCenter);
    return line;
}

void StreamSummaryView::renderColours()
{
    const StreamSummaryCard& card = streamSummaryCard();
    const QPalette& colours = palette();
    // The pixmaps are made for the screen's pixel density: at a ratio of 2 a symbol of 36 needs 72
    // device pixels a side to look sharp.
    const qreal ratio = devicePixelRatioF();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    m_headerIcon->setPixmap(IconProvider::pixmap(
        card.headerSymbol, m_headerIcon->size(), Theme::color(card.headerColour, colours), ratio));
    // The values get no colour and keep the palette's text colour; only symbols and labels are
    // toned down.
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        FigureWidgets& widgets = m_figures[i];
        widgets.icon->setPixmap(IconProvider::pixmap(
            m_shown.figures[i].iconSymbol, widgets.icon->size(), secondary, ratio));
        setTextColour(widgets.label, secondary);
    }
    // A null pointer means the constructor left this part out, and the text exists only together
    // with the icon.
    if (m_serversIcon != nullptr) {
        m_serversIcon->setPixmap(
            IconProvider::pixmap(card.serversSymbol, m_serversIcon->size(), secondary, ratio));
        setTextColour(m_serversText, secondary);
    }
    if (m_reveal != nullptr) {
        // No size is passed, unlike for the pixmaps: the button picks it from the icon size set in
        // the constructor.
        m_reveal->setIcon(
            IconProvider::icon(card.revealSymbol, Theme::color(ThemeColor::label, colours)));
    }
    // Called here and not in the constructor, so that it is applied again after every palette or
    // style change.
    setProminent(m_done);
}

void StreamSummaryView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The symbols are images in a fixed colour, so a new palette shows in them only once they are
    // drawn again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
