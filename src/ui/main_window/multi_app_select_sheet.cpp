/*
 * Lets the user switch applications on in a modal sheet and hands back one source made from them.
 * m_selection holds what is on: a switch reports to it through setApplicationOn(), and refresh()
 * then writes its state back to the switches and the create button. Icons and switches are kept in
 * row order, so index i means row i of m_selection throughout, and the rows must not change while
 * the sheet exists. createComposite() passes the result to the confirm action and accepts;
 * cancelling rejects without calling it.
 */
#include "ui/main_window/multi_app_select_sheet.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/main_window/source_badge.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kColumnSpacing = 16;
constexpr int kRowSpacing = 8;
constexpr int kListMargin = 8;
constexpr int kIconSize = 16;
constexpr char16_t kToggleHelp[] = u"Include this app in the mix";

} // namespace

MultiAppSelectSheet::MultiAppSelectSheet(QList<model::AudioSource> availableSources,
                                         ConfirmAction onConfirm,
                                         QWidget* parent)
    : QDialog(parent), m_selection(std::move(availableSources)), m_onConfirm(std::move(onConfirm))
{
    using namespace multi_app_sheet;
    setWindowTitle(text(kTitle));
    setWindowModality(Qt::WindowModal);
    // The sheet never grows with the number of applications; the list takes the height left over
    // and scrolls.
    setFixedSize(kWidth, kHeight);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(kColumnSpacing);
    auto* title = makePlainLabel(Theme::font(Role::headline), this, text(kTitle));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    m_subtitle = makePlainLabel(Theme::font(Role::caption), this, text(kSubtitle));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_subtitle);
    column->addWidget(makeList(), 1);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(text(kCancelText), this);
    cancel->setToolTip(text(kCancelHelp));
    // Return is for "Create Mix" alone, wherever the focus is.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    m_create = new QPushButton(text(kCreateText), this);
    // With cancel barred from becoming the default, Return presses this button.
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, this, &MultiAppSelectSheet::createComposite);
    buttons->addWidget(m_create);
    column->addLayout(buttons);

    // Both calls use m_create and the rows' widgets, so they come after everything has been built.
    refresh();
    applyColours();
}

// Makes one line for each row and records its icon and switch. The switches' positions and the
// icons' pictures are left to refresh() and applyColours().
QWidget* MultiAppSelectSheet::makeList()
{
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(multi_app_sheet::kListMinimumHeight);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
    rows->setSpacing(kRowSpacing);
    for (const MultiAppRow& row : m_selection.rows()) {
        auto* holder = new QWidget(list);
        auto* line = makeRow(holder, kRowSpacing);
        auto* icon = new QLabel(holder);
        icon->setFixedSize(kIconSize, kIconSize);
        line->addWidget(icon, 0, Qt::AlignVCenter);
        // The name as the program gave it, never read as markup.
        line->addWidget(
            makePlainLabel(Theme::font(Role::body), holder, row.name), 0, Qt::AlignVCenter);
        if (row.showZelvorBadge) {
            line->addWidget(new SourceBadgeRow({SourceBadge::zelvor}, holder), 0, Qt::AlignVCenter);
        }
        line->addStretch(1);
        auto* toggle = new Switch(holder);
        toggle->setAccessibleName(row.name);
        toggle->setToolTip(text(kToggleHelp));
        // The handler keeps a copy of the process number, which is all that m_selection needs to
        // find what was switched.
        const std::int32_t pid = row.pid;
        connect(
            toggle, &Switch::toggled, this, [this, pid](bool on) { setApplicationOn(pid, on); });
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        rows->addWidget(holder);
        // Both lists grow together, once for each row, which is what keeps their indexes equal to
        // the row's.
        m_icons.push_back(icon);
        m_toggles.push_back(toggle);
    }
    // A short list stays at the top instead of spreading over the height.
    rows->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

// The process is the key, not the row: if two rows have pid 512, switching one on makes refresh()
// show both as on.
void MultiAppSelectSheet::setApplicationOn(std::int32_t pid, bool on)
{
    m_selection.setOn(pid, on);
    refresh();
}

void MultiAppSelectSheet::refresh()
{
    const auto& rows = m_selection.rows();
    for (std::size_t i = 0; i < m_toggles.size(); ++i) {
        // Rows of one process go on and off together.
        const QSignalBlocker quiet(m_toggles[i]);
        // With its signals open, the switch could emit toggled here and lead through
        // setApplicationOn() back into refresh().
        m_toggles[i]->setChecked(m_selection.isOn(rows[static_cast<qsizetype>(i)].pid));
    }
    // The button and its tooltip depend on the whole selection, so they are read again after each
    // switch.
    m_create->setEnabled(m_selection.canCreate());
    m_create->setToolTip(m_selection.createHelp());
}

void MultiAppSelectSheet::createComposite()
{
    const std::optional<model::AudioSource> composite = m_selection.makeComposite();
    // Without a result the sheet stays open and the confirm action is not called.
    if (!composite) {
        return;
    }
    // The action runs before the sheet closes. If none was given, the sheet is accepted all the
    // same.
    if (m_onConfirm) {
        m_onConfirm(*composite);
    }
    accept();
}

// Needs m_create and the full lists. The icons are drawn in the present palette, each in its row's
// own colour.
void MultiAppSelectSheet::applyColours()
{
    setTextColour(m_subtitle, Theme::color(ThemeColor::secondaryLabel, palette()));
    setProminent(m_create);
    const auto& rows = m_selection.rows();
    for (std::size_t i = 0; i < m_toggles.size(); ++i) {
        const MultiAppRow& row = rows[static_cast<qsizetype>(i)];
        m_icons[i]->setPixmap(IconProvider::pixmap(row.symbol,
                                                   {kIconSize, kIconSize},
                                                   Theme::color(row.colour, palette()),
                                                   devicePixelRatioF()));
    }
}

void MultiAppSelectSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A change event can arrive while the constructor is still at work. m_create is made after the
    // subtitle and the list, so once it is set, all that applyColours() uses exists.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        m_create != nullptr) {
        applyColours();
    }
}

} // namespace zelvor::ui
