/*
 * Shows the crash and error reports of a ReportListViewModel as a list with buttons, and opens a
 * chosen report in a sheet. Input goes to the model; its changed signal leads to refresh(), which
 * takes a new presentation, compares it with the one on screen and updates the widgets. Rows are
 * rebuilt only when their data differ, then the selection is restored and the colours are set, in
 * that order. A timer runs while the view is visible and calls the same refresh() to renew the
 * ages.
 */
#include "ui/diagnostics/crash_log_section_view.h"

#include "ui/diagnostics/log_detail_view.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/sheet.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;
using namespace std::chrono_literals;

constexpr int kSpacing = 8;
constexpr int kRowSpacing = 8;
constexpr int kRowInset = 6;
constexpr int kRowIconSize = 16;
// A tick that alters no text costs little, as refresh() returns early when the presentation is
// unchanged.
constexpr auto kAgeRefresh = 30s;
/// The age line of the selected row, a little dimmer than its name.
constexpr qreal kSelectedAgeOpacity = 0.8;
/// Where a row keeps its report's path.
constexpr int kPathRole = Qt::UserRole;
/// Object names of a row's labels, so the colours can be set again.
constexpr char kNameLabelName[] = "name";
constexpr char kAgeLabelName[] = "age";
constexpr char kIconLabelName[] = "icon";

// Auto-default is switched off because a push button inside a dialog has it on, and Return would
// then press the button instead of reaching the list.
QPushButton* makeCaptionButton(const char16_t* title, const char16_t* help, QWidget* parent)
{
    auto* button = new QPushButton(text(title), parent);
    button->setFont(Theme::font(Role::caption));
    button->setToolTip(text(help));
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Members are initialised in the order the class declares them. m_viewSelectedRow has to stay
// declared ahead of m_viewSelected, which takes it as its parent.
CrashLogSectionView::CrashLogSectionView(const desktop::CrashReporter& reporter,
                                         desktop::DesktopServices& desktop,
                                         Clipboard& clipboard,
                                         const common::Clock& clock,
                                         QWidget* parent)
    : QWidget(parent), m_model(reporter, desktop, clock), m_clipboard(clipboard),
      m_count(makePlainLabel(Theme::font(Role::caption), this)),
      m_openFolder(
          makeCaptionButton(report_list::kOpenFolderText, report_list::kOpenFolderHelp, this)),
      m_clearAll(makeCaptionButton(report_list::kClearAllText, report_list::kClearAllHelp, this)),
      m_list(new QListWidget(this)), m_viewSelectedRow(new QWidget(this)),
      m_viewSelected(makeCaptionButton(
          report_list::kViewSelectedText, report_list::kViewSelectedHelp, m_viewSelectedRow)),
      m_empty(makePlainLabel(Theme::font(Role::caption), this))
{
    using namespace report_list;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAlternatingRowColors(false);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setToolTip(text(kListHelp));
    m_list->setAccessibleName(text(kListHelp));
    m_empty->setText(text(kEmptyText));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    // Qualified, because the member function makeRow() hides the helper of the same name.
    QHBoxLayout* top = ui::makeRow(nullptr, kSpacing);
    top->addWidget(m_count, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(m_openFolder, 0, Qt::AlignVCenter);
    top->addWidget(m_clearAll, 0, Qt::AlignVCenter);
    column->addLayout(top);
    column->addWidget(m_list);
    QHBoxLayout* viewRow = ui::makeRow(m_viewSelectedRow, kSpacing);
    viewRow->addWidget(m_viewSelected);
    viewRow->addStretch(1);
    column->addWidget(m_viewSelectedRow);
    column->addWidget(m_empty);
    // With a fixed vertical policy the section is exactly as high as its size hint, so it follows
    // the list's height and the parts that are shown.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_openFolder, &QPushButton::clicked, &m_model, &ReportListViewModel::openFolder);
    connect(m_clearAll, &QPushButton::clicked, &m_model, &ReportListViewModel::clearAll);
    connect(m_viewSelected, &QPushButton::clicked, &m_model, &ReportListViewModel::viewSelected);
    // The model is told the path rather than the row number, and nothing at all when the selection
    // is empty.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        m_model.select(selected.isEmpty()
                           ? std::nullopt
                           : std::optional(selected.first()->data(kPathRole).toString()));
    });
    // A double click, or Return on the list.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        m_model.viewLog(item->data(kPathRole).toString());
    });
    connect(&m_model, &ReportListViewModel::changed, this, &CrashLogSectionView::refresh);
    connect(
        &m_model, &ReportListViewModel::detailRequested, this, &CrashLogSectionView::showDetail);

    // Only configured here; showEvent() starts it and hideEvent() stops it.
    m_ageTimer.setInterval(kAgeRefresh);
    connect(&m_ageTimer, &QTimer::timeout, this, &CrashLogSectionView::refresh);
    // Brings the widgets into a consistent state before the first show, when the reports are read.
    refresh();
}

void CrashLogSectionView::refresh()
{
    const ReportListPresentation next = m_model.presentation();
    // m_shown starts out default-constructed and could equal an empty presentation, so the flag
    // makes sure the first pass is carried out.
    if (m_everShown && next == m_shown) {
        return;
    }
    // Must be worked out before m_shown is overwritten. The age texts belong to the rows, so a
    // changed age also rebuilds them.
    const bool rowsChanged = !m_everShown || next.rows != m_shown.rows;
    m_shown = next;
    m_everShown = true;

    m_count->setText(m_shown.countText);
    m_clearAll->setVisible(m_shown.showsClearAll);
    m_list->setVisible(m_shown.showsList);
    m_viewSelectedRow->setVisible(m_shown.showsList);
    m_empty->setVisible(!m_shown.showsList);
    m_viewSelected->setEnabled(m_shown.viewSelectedEnabled);
    if (rowsChanged) {
        rebuildRows();
    }
    // Setting the selection would otherwise fire itemSelectionChanged and send the model's own
    // selection back to it in the middle of a refresh.
    const QSignalBlocker quiet(m_list);
    if (m_shown.selectedRow >= 0) {
        m_list->setCurrentRow(m_shown.selectedRow);
    } else {
        m_list->clearSelection();
    }
    // Comes last, since it needs the new row widgets and the selected row.
    renderColours();
}

// Clearing the list also clears its selection. The blocker keeps that from the model, which would
// otherwise forget the selected report; refresh() selects the row again afterwards.
void CrashLogSectionView::rebuildRows()
{
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const ReportRow& row : m_shown.rows) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(kPathRole, row.path);
        item->setSizeHint({0, report_list::kRowHeight});
        // Read out as one element: the file name, then its age.
        item->setData(Qt::AccessibleTextRole, row.fileName);
        item->setData(Qt::AccessibleDescriptionRole, row.ageText.value_or(QString()));
        m_list->setItemWidget(item, makeRow(row));
    }
    // The rows' own height, plus the list's frame, so exactly the rows fit (up to the limit).
    m_list->setFixedHeight(m_shown.listHeight + 2 * m_list->frameWidth());
}

// The widget is returned without a parent; setItemWidget() in rebuildRows() hands it to the list,
// which deletes it with its item.
QWidget* CrashLogSectionView::makeRow(const ReportRow& row)
{
    auto* widget = new QWidget;
    // Clicks go to the list, which selects and opens the row.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    QHBoxLayout* layout = ui::makeRow(widget, kRowSpacing);
    layout->setContentsMargins(kRowInset, 0, kRowInset, 0);
    auto* icon = new QLabel(widget);
    icon->setObjectName(QLatin1String(kIconLabelName));
    icon->setFixedSize(kRowIconSize, kRowIconSize);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    lines->addStretch(1);
    QLabel* name = makePlainLabel(Theme::font(Role::caption), widget, row.fileName);
    name->setObjectName(QLatin1String(kNameLabelName));
    // Inside the list the labels would take the list's text role; their colours are set below.
    name->setForegroundRole(QPalette::WindowText);
    lines->addWidget(name);
    // Without an age the name stands alone, centred between the two stretches.
    if (row.ageText) {
        QLabel* age = makePlainLabel(Theme::font(Role::caption2), widget, *row.ageText);
        age->setObjectName(QLatin1String(kAgeLabelName));
        age->setForegroundRole(QPalette::WindowText);
        lines->addWidget(age);
    }
    lines->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addLayout(lines, 1);
    // Its colours come with the next renderColours().
    return widget;
}

void CrashLogSectionView::showDetail()
{
    const std::optional<ReportDetailPresentation>& detail = m_model.detail();
    // One sheet at a time: a request that arrives while one is open is ignored.
    if (!detail || m_detail) {
        return;
    }
    auto* sheet = new LogDetailView(*detail, m_clipboard, this);
    // The sheet deletes itself on closing. m_detail is a QPointer and becomes null by itself,
    // which lets the next report open.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, &m_model, &ReportListViewModel::detailClosed);
    m_detail = sheet;
    openSheet(*sheet);
}

void CrashLogSectionView::renderColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    setTextColour(m_count, secondary);
    setTextColour(m_empty, secondary);
    // A button draws its caption in the ButtonText role, unlike the labels above.
    setTextColour(
        m_clearAll, Theme::textColor(m_shown.clearAllColour, colours), QPalette::ButtonText);
    // Bounded by both counts, so neither the list nor the presentation is indexed past its end.
    for (int i = 0; i < m_list->count() && i < int(m_shown.rows.size()); ++i) {
        QWidget* row = m_list->itemWidget(m_list->item(i));
        if (row == nullptr) {
            continue;
        }
        // The selected row's texts in the selection's text colour, so they read on its fill.
        const bool selected = i == m_shown.selectedRow;
        const QColor label = selected ? colours.color(QPalette::HighlightedText)
                                      : colours.color(QPalette::WindowText);
        if (auto* name = row->findChild<QLabel*>(QLatin1String(kNameLabelName))) {
            setTextColour(name, label);
        }
        if (auto* age = row->findChild<QLabel*>(QLatin1String(kAgeLabelName))) {
            setTextColour(age,
                          selected ? Theme::withOpacity(label, kSelectedAgeOpacity) : secondary);
        }
        if (auto* icon = row->findChild<QLabel*>(QLatin1String(kIconLabelName))) {
            const ReportIcon& shown = m_shown.rows[std::size_t(i)].icon;
            // The colour is part of the pixmap, so it is drawn anew on each pass, at the screen's
            // pixel ratio to stay sharp.
            icon->setPixmap(IconProvider::pixmap(shown.symbol,
                                                 icon->size(),
                                                 Theme::color(shown.colour, colours),
                                                 devicePixelRatioF()));
        }
    }
}

void CrashLogSectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.reload();
    m_ageTimer.start();
}

void CrashLogSectionView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_ageTimer.stop();
}

void CrashLogSectionView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Before the first refresh() there is no presentation to colour.
    if (m_everShown &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        renderColours();
    }
}

} // namespace zelvor::ui
