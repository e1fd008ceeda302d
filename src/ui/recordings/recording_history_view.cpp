/*
 * Shows the view model's state as a window and turns clicks, keys and menu choices into calls on
 * that model. Each change signal leads to render(), which compares the new presentation with the
 * one last shown and updates the page, rows, export overlay and alerts from it. Rows are rebuilt
 * as a whole, while renderSelection() recolours the existing ones through the pointers kept in
 * m_rowParts. Actions that can outlast a row, such as menus and the save dialog, carry the file's
 * path and look up its row again when they need one.
 */
#include "ui/recordings/recording_history_view.h"

#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/message_box.h"
#include "ui/kit/opening_geometry.h"
#include "ui/kit/sheet.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace rh = recording_history;
using recordings::ExportFormat;
using Role = Theme::FontRole;

namespace {

constexpr int kMargin = 12;
constexpr int kRowSpacing = 12;
constexpr int kRowPadding = 4;
constexpr int kMetaSpacing = 8;
constexpr int kIconSize = 16;
constexpr int kRowIconSize = 20;
// Wider than the symbol, so a 20 pixel symbol centred in 28 has 4 pixels free on either side and
// the names start at the same place in each row.
constexpr int kRowIconWidth = 28;
constexpr int kEmptyIconSize = 48;
constexpr int kOverlayPadding = 24;
constexpr int kOverlayRadius = 12;
constexpr int kProgressWidth = 200;
constexpr qreal kDimOpacity = 0.3;
constexpr QSize kMinimumSize{450, 300};
constexpr QSize kDefaultSize{500, 400};

// The values are the indexes of the pages in m_pages, so they must match the order in which the
// constructor adds them: loading, empty, then the list.
enum class Page
{
    loading = 0,
    empty = 1,
    list = 2,
};

// The label is set as text although only the icon is drawn, and again as the accessible name for
// screen readers. The icon itself is left to the caller, because its tint depends on the palette.
QToolButton* makeIconButton(const char16_t* label, const char16_t* help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text(label));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize({kIconSize, kIconSize});
    button->setToolTip(text(help));
    button->setAccessibleName(text(label));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoRaise(false);
    return button;
}

/// The desktop's save dialog, modal to the recordings window only: the main window, its keys and
/// the tray stay usable while it is open. It runs in the application's own event loop, so a
/// reload of the list meanwhile deletes nothing the dialog stands on.
void defaultSaveDialog(QWidget* parent,
                       const QString& suggestedPath,
                       ExportFormat format,
                       const RecordingHistoryView::SaveAnswer& answer)
{
    auto* dialog = new QFileDialog(parent, text(rh::kSaveDialogTitle));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(rh::saveFilter(format));
    // Added to a name typed without an extension, so the path handed back can differ from what the
    // user typed.
    dialog->setDefaultSuffix(recordings::fileExtension(format));
    // The window's own "Replace Existing File?" asks about every existing name, the one with the
    // extension added too; a second question from the dialog before it would only be in the way.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    // The suggestion is a full path: it sets the folder the dialog opens in as well as the file
    // name filled in.
    dialog->selectFile(suggestedPath);
    // finished comes for both outcomes, so the caller gets one answer either way. The lambda holds
    // its own copy of the callback, since the reference passed in is gone by the time the dialog
    // closes.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        answer(result == QDialog::Accepted && !files.isEmpty() ? files.constFirst() : QString());
    });
    openSheet(*dialog);
}

} // namespace

/// The layer over the whole window while an export runs: the window dimmed, and in its middle
/// a rounded panel with the export's progress and "Exporting...". It takes the mouse, so nothing
/// underneath can be clicked meanwhile.
class ExportOverlay final : public QWidget
{
public:
    // The overlay starts hidden and is not put in the parent's layout, so its geometry has to be
    // set by hand, in show() and in the view's resizeEvent().
    explicit ExportOverlay(QWidget* parent)
        : QWidget(parent), m_progress(new QProgressBar(this)),
          m_label(makePlainLabel(Theme::font(Role::caption), this))
    {
        // Keeps Qt from filling the background before paintEvent(), so the translucent black is
        // laid over the window's content and dims it.
        setAttribute(Qt::WA_NoSystemBackground);
        m_progress->setTextVisible(false);
        m_progress->setFixedWidth(kProgressWidth);
        m_label->setAlignment(Qt::AlignCenter);
        auto* column = new QVBoxLayout(this);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(kMargin);
        column->addWidget(m_progress, 0, Qt::AlignHCenter);
        column->addWidget(m_label, 0, Qt::AlignHCenter);
        hide();
    }

    // Hides QWidget::show(), which is therefore called by its qualified name at the end. It is
    // called again for each progress step: at 0 the bar's range is 0 to 0, which Qt draws as a
    // busy bar, and at 40 it stands at 40 of 100.
    void show(int percent, const QString& text)
    {
        // Busy until the first progress arrives, then how far the export has come.
        m_progress->setMaximum(percent > 0 ? 100 : 0);
        m_progress->setValue(percent);
        m_progress->setAccessibleName(text);
        m_label->setText(text);
        setTextColour(m_label, Theme::color(ThemeColor::secondaryLabel, palette()));
        setGeometry(parentWidget()->rect());
        // Puts the overlay above its siblings, without which content stacked later would be drawn
        // over it and take the mouse.
        raise();
        QWidget::show();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), Theme::withOpacity(Qt::black, kDimOpacity));
        // The panel is measured from the laid out bar and label, so it grows with a longer text.
        // With a label narrower than the bar it is 200 + 2 * 24 = 248 pixels wide.
        const QRect panel = childrenRect().adjusted(
            -kOverlayPadding, -kOverlayPadding, kOverlayPadding, kOverlayPadding);
        QPainterPath path;
        path.addRoundedRect(panel, kOverlayRadius, kOverlayRadius);
        painter.fillPath(path, Theme::color(ThemeColor::windowBackground, palette()));
    }

private:
    QProgressBar* m_progress;
    QLabel* m_label;
};

// Makes the model without a parent and hands it to the other constructor, which takes ownership.
RecordingHistoryView::RecordingHistoryView(const QString& recordingsDirectory,
                                           desktop::DesktopServices& desktop,
                                           RecordingHistoryViewModel::Runner runner,
                                           QWidget* parent)
    : RecordingHistoryView(
          new RecordingHistoryViewModel(recordingsDirectory, desktop, std::move(runner)), parent)
{}

RecordingHistoryView::RecordingHistoryView(RecordingHistoryViewModel* model, QWidget* parent)
    : QWidget(parent), m_model(model), m_saveDialog(defaultSaveDialog)
{
    // From here the view deletes the model as its child, so the caller must not delete it or keep
    // it on the stack.
    m_model->setParent(this);
    setWindowTitle(text(rh::kWindowTitle));
    setMinimumSize(kMinimumSize);
    setOpeningGeometry(*this, kDefaultSize);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Holds everything except the overlay. render() can thus disable the whole content with one
    // call during an export while the overlay, its sibling, stays enabled.
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_content);
    buildHeader(header);
    column->addWidget(header);
    column->addWidget(makeDivider(m_content));

    // The pages are added in the order of the Page values, as render() selects them by index.
    m_pages = new QStackedWidget(m_content);
    m_pages->addWidget(buildLoadingPage());
    m_pages->addWidget(buildEmptyPage());
    m_list = new QListWidget(m_pages);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAlternatingRowColors(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows follow the list's width as the window is resized.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setAccessibleName(text(rh::kTitle));
    m_pages->addWidget(m_list);
    column->addWidget(m_pages, 1);

    m_overlay = new ExportOverlay(this);

    // Direct connections run in the order they were made, so the model knows the new row before
    // the colours are redrawn. A list without a current row reports -1.
    connect(m_list, &QListWidget::currentRowChanged, m_model, &RecordingHistoryViewModel::select);
    connect(m_list, &QListWidget::currentRowChanged, this, &RecordingHistoryView::renderSelection);
    connect(m_list,
            &QListWidget::customContextMenuRequested,
            this,
            &RecordingHistoryView::showContextMenu);
    // The keyboard's way to delete: the Delete key on the list.
    m_list->installEventFilter(this);
    connect(m_model, &RecordingHistoryViewModel::changed, this, &RecordingHistoryView::render);

    // The first render() fills the pages and sets m_rendered, which lets changeEvent() act from
    // then on. renderColours() follows for the parts outside the rows, as render() does not colour
    // them.
    render();
    renderColours();
}

// The two buttons get no icon here: renderColours() draws them in the palette's label colour and
// does so again when the palette changes.
void RecordingHistoryView::buildHeader(QWidget* header)
{
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    row->setSpacing(kMetaSpacing);
    m_title = makePlainLabel(Theme::font(Role::title2, QFont::DemiBold), header, text(rh::kTitle));
    m_count = makePlainLabel(Theme::font(Role::caption), header);
    m_refresh = makeIconButton(rh::kRefreshLabel, rh::kRefreshHelp, header);
    m_folder = makeIconButton(rh::kFolderLabel, rh::kFolderHelp, header);
    row->addWidget(m_title);
    row->addStretch(1);
    row->addWidget(m_count);
    row->addWidget(m_refresh);
    row->addWidget(m_folder);
    // The button asks the model to scan and touches no widget itself; the result comes back
    // through the changed signal and render().
    connect(m_refresh, &QToolButton::clicked, m_model, &RecordingHistoryViewModel::loadRecordings);
    connect(m_folder, &QToolButton::clicked, m_model, &RecordingHistoryViewModel::openFolder);
}

QWidget* RecordingHistoryView::buildLoadingPage()
{
    auto* page = new QWidget(m_pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kMetaSpacing);
    // Equal stretches above and below keep the bar and its text in the vertical middle at any
    // window height.
    column->addStretch(1);
    auto* busy = new QProgressBar(page);
    busy->setRange(0, 0); // no end known: it shows that work goes on
    busy->setTextVisible(false);
    busy->setFixedWidth(kProgressWidth);
    busy->setAccessibleName(text(rh::kLoadingText));
    m_loadingText = makePlainLabel(Theme::font(Role::body), page, text(rh::kLoadingText));
    column->addWidget(busy, 0, Qt::AlignHCenter);
    column->addWidget(m_loadingText, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Lays out the page with its texts only; the symbol's pixmap and the text colours are filled in by
// renderColours(), which needs the members set here.
QWidget* RecordingHistoryView::buildEmptyPage()
{
    auto* page = new QWidget(m_pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kMargin);
    column->addStretch(1);
    m_emptyIcon = new QLabel(page);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyTitle = makePlainLabel(Theme::font(Role::headline), page, text(rh::kEmptyTitle));
    m_emptyMessage = makePlainLabel(Theme::font(Role::caption), page, text(rh::kEmptyMessage));
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    column->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    column->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    column->addWidget(m_emptyMessage, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Brings the widgets in line with the model's presentation and may be called at any time, as an
// unchanged presentation ends it early. The first call goes through regardless, because the
// default m_shown could equal the model's state while nothing has been drawn.
void RecordingHistoryView::render()
{
    const RecordingHistoryPresentation next = m_model->presentation();
    if (m_rendered && next == m_shown) {
        return;
    }
    switch (next.content) {
    case RecordingHistoryContent::loading:
        m_pages->setCurrentIndex(static_cast<int>(Page::loading));
        break;
    case RecordingHistoryContent::empty:
        m_pages->setCurrentIndex(static_cast<int>(Page::empty));
        break;
    case RecordingHistoryContent::list:
        m_pages->setCurrentIndex(static_cast<int>(Page::list));
        break;
    }
    m_count->setVisible(next.showsCount);
    m_count->setText(next.countText);
    // The rows are compared on their own, so that a change elsewhere leaves them alone. When an
    // export goes from 40 to 41 percent only the overlay moves, and the row widgets, with their
    // focus, survive.
    if (!m_rendered || next.rows != m_shown.rows) {
        renderRows(next.rows);
    }
    // While an export runs nothing underneath takes the keyboard either.
    m_content->setEnabled(!next.showsExportOverlay);
    if (next.showsExportOverlay) {
        m_overlay->show(next.exportPercent, next.exportText);
    } else {
        m_overlay->hide();
    }
    if (next.showsBusy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
    renderDialogs(next);
    // Kept for the next comparison, and also read by popUpRowMenu() and by changeEvent(), which
    // rebuild or offer what is on screen, not what the model may hold by then.
    m_shown = next;
    m_rendered = true;
}

// Replaces all rows, then restores the selection from the model and the scroll position from
// before.
void RecordingHistoryView::renderRows(const std::vector<RecordingRow>& rows)
{
    // Clearing the list would report a current row of -1, which the model would take as the user's
    // choice; the selection read back from it below would be lost.
    const QSignalBlocker quiet(m_list);
    // The rows are made anew, but the list stays where the user had scrolled it: after a delete
    // the rows around the deleted one are still in view.
    const int scrolled = m_list->verticalScrollBar()->value();
    // Dropped together with the rows, because the pointers in it refer to labels that the list
    // deletes in clear().
    m_rowParts.clear();
    m_list->clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::AccessibleTextRole, rows[i].accessibleLabel);
        // Also appends to m_rowParts, so calling it once per item and in order keeps entry i there
        // matched to row i of the list.
        QWidget* widget = makeRowWidget(static_cast<int>(i), rows[i]);
        // The list makes its rows as wide as the widest asks: asking for no more than the row
        // needs at least lets every row take the list's width, the name cut short before the
        // buttons at the row's end are.
        item->setSizeHint({widget->minimumSizeHint().width(), widget->sizeHint().height()});
        m_list->setItemWidget(item, widget);
    }
    m_list->setCurrentRow(m_model->selectedRow());
    // The list normally lays out its items later. Without doing it now the scroll bar would still
    // have its old range and would clamp the restored value, for example to 0 after the list was
    // emptied.
    m_list->doItemsLayout();
    // Comes after setCurrentRow(), which may scroll to the selected row. If the list is now
    // shorter, the scroll bar limits the value to its new end.
    m_list->verticalScrollBar()->setValue(scrolled);
    // The list's signals are blocked here, so the connection that normally recolours the rows does
    // not run.
    renderSelection();
}

// Recolours the existing row widgets without remaking them, which makes it cheap enough for each
// change of selection, focus or window activation. With no current row the index is -1, which
// matches no row, so all get their normal colours.
void RecordingHistoryView::renderSelection()
{
    const QPalette& colours = palette();
    // On the selection's fill every part of the row is drawn in the fill's own text colour: the
    // red status and the accent symbol would not stand out from it. The list draws the fill in
    // the Inactive colours while it does not have the keyboard in the active window.
    const QPalette::ColorGroup group =
        m_list->hasFocus() && isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QColor onSelection = colours.color(group, QPalette::HighlightedText);
    const int selected = m_list->currentRow();
    for (std::size_t i = 0; i < m_rowParts.size(); ++i) {
        const RowParts& parts = m_rowParts[i];
        const bool isSelected = static_cast<int>(i) == selected;
        // The tint is part of the pixmap, so a new colour needs a new pixmap. The device pixel
        // ratio keeps it sharp on scaled screens.
        parts.icon->setPixmap(IconProvider::pixmap(
            parts.symbol,
            {kRowIconSize, kRowIconSize},
            isSelected ? onSelection : Theme::color(parts.symbolColour, colours),
            devicePixelRatioF()));
        parts.name->setTextColor(isSelected ? onSelection : QColor());
        for (QLabel* figure : parts.figures) {
            setTextColour(figure,
                          isSelected ? onSelection
                                     : Theme::color(ThemeColor::secondaryLabel, colours),
                          QPalette::Text);
        }
        if (parts.status != nullptr) {
            setTextColour(parts.status,
                          isSelected ? onSelection : Theme::textColor(ThemeColor::red, colours),
                          QPalette::Text);
        }
    }
}

// Builds one row and records its colourable parts in m_rowParts. The widget is made without a
// parent because setItemWidget() in renderRows() hands it to the list. The click handlers capture
// the row index, which is renewed when the rows are rebuilt.
QWidget* RecordingHistoryView::makeRowWidget(int row, const RecordingRow& texts)
{
    const QPalette& colours = palette();
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(kMargin, kRowPadding, kMargin, kRowPadding);
    line->setSpacing(kRowSpacing);

    RowParts parts;
    // The symbol's name and colour are kept instead of a pixmap, because renderSelection() draws
    // the icon, at first and after each change of selection.
    parts.symbol = texts.symbol;
    parts.symbolColour = texts.symbolColour;
    auto* icon = new QLabel(widget);
    icon->setFixedWidth(kRowIconWidth);
    icon->setAlignment(Qt::AlignCenter);
    parts.icon = icon;
    line->addWidget(icon);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = new ElidedLabel(texts.filename, widget);
    name->setFont(Theme::font(Role::body));
    name->setMaxLines(1);
    parts.name = name;
    column->addWidget(name);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(kMetaSpacing);
    for (const QString& figure : {texts.dateText, texts.durationText, texts.sizeText}) {
        if (figure.isEmpty()) {
            continue; // a file being written has no figures yet
        }
        // On the list's base a label draws its text in the Text role (renderSelection()).
        QLabel* label = makePlainLabel(Theme::font(Role::caption), widget, figure);
        parts.figures.push_back(label);
        meta->addWidget(label);
    }
    meta->addStretch(1);
    column->addLayout(meta);
    // The text column takes all the spare width, which pushes the status and the buttons to the
    // row's end.
    line->addLayout(column, 1);

    // Fixed into the button icons below, which renderSelection() does not redraw; this is why a
    // palette change rebuilds the rows.
    const QColor tint = Theme::color(ThemeColor::label, colours);
    if (texts.isBeingRecorded) {
        QLabel* status = makePlainLabel(Theme::font(Role::caption), widget, texts.statusText);
        status->setToolTip(texts.statusHelp);
        parts.status = status;
        line->addWidget(status, 0, Qt::AlignVCenter);
    }
    if (texts.offersExport) {
        auto* exportButton = makeIconButton(rh::kExportLabel, rh::kExportHelp, widget);
        exportButton->setIcon(IconProvider::icon(text(rh::kExportSymbol), tint));
        // Its menu belongs to the window, not to the row (see popUpRowMenu()).
        connect(exportButton, &QToolButton::clicked, this, [this, row, exportButton] {
            popUpRowMenu(row,
                         RowMenu::exportOnly,
                         exportButton->mapToGlobal(QPoint(0, exportButton->height())));
        });
        line->addWidget(exportButton, 0, Qt::AlignVCenter);
    }
    auto* reveal = makeIconButton(rh::kRevealText, rh::kRevealHelp, widget);
    reveal->setIcon(IconProvider::icon(text(rh::kRevealSymbol), tint));
    connect(reveal, &QToolButton::clicked, m_model, [this, row] { m_model->reveal(row); });
    line->addWidget(reveal, 0, Qt::AlignVCenter);
    if (texts.offersDelete) {
        auto* remove = makeIconButton(rh::kDeleteText, rh::kDeleteHelp, widget);
        remove->setIcon(
            IconProvider::icon(text(rh::kDeleteSymbol), Theme::color(ThemeColor::red, colours)));
        connect(
            remove, &QToolButton::clicked, m_model, [this, row] { m_model->requestDelete(row); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
    } else {
        // The delete button's room stays, so that every row's buttons stand in the same columns.
        auto* room = new QWidget(widget);
        // Takes the size of the reveal button, which is made with the same icon size and style as
        // the delete button it stands in for.
        room->setFixedSize(reveal->sizeHint());
        line->addWidget(room, 0, Qt::AlignVCenter);
    }
    // Done last, when the status and figures have been collected. From here renderSelection() can
    // reach the row.
    m_rowParts.push_back(std::move(parts));
    return widget;
}

// Treats the three alerts alike: one is opened when the model asks for it and none is up, closed
// when the model no longer does, and otherwise left alone, so repeated renders do not stack
// alerts. The message is set on opening, so a later text does not reach an alert already shown.
void RecordingHistoryView::renderDialogs(const RecordingHistoryPresentation& shown)
{
    if (shown.showsDeleteConfirmation && !m_deleteConfirmation) {
        auto* box = new MessageBox(QMessageBox::Warning,
                                   text(rh::kDeleteTitle),
                                   text(rh::kDeleteTitle),
                                   shown.deleteMessage,
                                   this);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* cancel = box->addButton(text(rh::kCancelText), QMessageBox::RejectRole);
        QPushButton* remove = box->addButton(text(rh::kDeleteText), QMessageBox::DestructiveRole);
        // Return and Escape both land on Cancel, so deleting takes a deliberate choice of the
        // other button.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        connect(box, &QMessageBox::finished, m_model, [this, box, remove] {
            // Cleared before the model is told: if the model's answer leads to another render(),
            // that call must not find this alert and try to close it again.
            m_deleteConfirmation = nullptr; // it closes by itself
            // Tests for the one button that deletes, so Escape, the window's close button and
            // close() from this method all count as cancelling.
            if (box->clickedButton() == remove) {
                m_model->confirmDelete();
            } else {
                m_model->cancelDelete();
            }
        });
        // Stored before the sheet opens, so that a render() coming in meanwhile sees the alert and
        // opens no second one.
        m_deleteConfirmation = box;
        openSheet(*box);
    } else if (!shown.showsDeleteConfirmation && m_deleteConfirmation) {
        // Closing ends in finished as well, so the handler above runs and calls cancelDelete()
        // although the model has already dropped the question.
        m_deleteConfirmation->close();
    }

    if (shown.showsReplaceConfirmation && !m_replaceConfirmation) {
        auto* box = new MessageBox(QMessageBox::Warning,
                                   text(rh::kReplaceTitle),
                                   text(rh::kReplaceTitle),
                                   shown.replaceMessage,
                                   this);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* cancel = box->addButton(text(rh::kCancelText), QMessageBox::RejectRole);
        QPushButton* replace = box->addButton(text(rh::kReplaceText), QMessageBox::DestructiveRole);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        // As with the delete question, the file is replaced for this button alone and any other
        // way out keeps it.
        connect(box, &QMessageBox::finished, m_model, [this, box, replace] {
            m_replaceConfirmation = nullptr; // it closes by itself
            if (box->clickedButton() == replace) {
                m_model->confirmReplace();
            } else {
                m_model->cancelReplace();
            }
        });
        m_replaceConfirmation = box;
        openSheet(*box);
    } else if (!shown.showsReplaceConfirmation && m_replaceConfirmation) {
        m_replaceConfirmation->close();
    }

    if (shown.showsExportError && !m_exportError) {
        auto* box = new MessageBox(QMessageBox::Warning,
                                   text(rh::kExportErrorTitle),
                                   text(rh::kExportErrorTitle),
                                   shown.exportErrorMessage,
                                   this);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Being the sole button, it also serves Qt as the escape button, so Escape works without
        // setting one.
        box->setDefaultButton(box->addButton(text(rh::kOkText), QMessageBox::AcceptRole));
        // "OK" and any other way of closing it alike.
        connect(box, &QMessageBox::finished, m_model, [this] {
            m_exportError = nullptr; // it closes by itself
            m_model->dismissExportError();
        });
        m_exportError = box;
        openSheet(*box);
    } else if (!shown.showsExportError && m_exportError) {
        m_exportError->close();
    }
}

// Turns the row into a path at once, since the index is good only for the list as it stands now.
void RecordingHistoryView::exportRow(int row, ExportFormat format)
{
    exportFile(m_model->pathAt(row), format);
}

void RecordingHistoryView::exportFile(const QString& path, ExportFormat format)
{
    if (path.isEmpty()) {
        return;
    }
    // The name is asked for by row, so the path is looked up afresh. An empty result ends the
    // export quietly, before a dialog appears.
    const QString name = m_model->suggestedExportName(m_model->rowOf(path), format);
    if (name.isEmpty()) {
        return;
    }
    // The answer names the file, not the row: the list may be reloaded while the dialog is open.
    m_saveDialog(this,
                 QDir(m_model->recordingsDirectory()).filePath(name),
                 format,
                 [model = QPointer(m_model), path, format](const QString& chosen) {
                     if (model && !chosen.isEmpty()) {
                         model->exportRecording(path, format, chosen);
                     }
                 });
}

void RecordingHistoryView::popUpRowMenu(int row, RowMenu entries, const QPoint& globalPosition)
{
    const QString path = m_model->pathAt(row);
    // The row must exist both in the model, which gives the path, and in what is shown, which
    // tells what to offer. The cast also catches a negative row: -1 becomes the largest size_t and
    // fails the comparison.
    if (path.isEmpty() || static_cast<std::size_t>(row) >= m_shown.rows.size()) {
        return;
    }
    // A reference into m_shown, which the next render() replaces. It is read while the menu is
    // built, and the actions capture the path instead.
    const RecordingRow& shown = m_shown.rows[static_cast<std::size_t>(row)];
    // At most one row menu is open, so rowMenu() is unambiguous; the old one deletes itself on
    // closing.
    if (m_rowMenu) {
        m_rowMenu->close();
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each action finds its file's row when chosen: a row index may name another file by then.
    const auto act = [this, path](auto&& toRow) {
        return [this, path, toRow] {
            const int now = m_model->rowOf(path);
            if (now >= 0) {
                toRow(now);
            }
        };
    };
    if (entries == RowMenu::all) {
        menu->addAction(text(rh::kRevealText), this, act([this](int at) { m_model->reveal(at); }));
        menu->addSeparator();
    }
    if (shown.offersExport) {
        // The exports do without the wrapper because exportFile() takes the path and looks up the
        // row itself.
        menu->addAction(
            text(rh::kExportWavText), this, [this, path] { exportFile(path, ExportFormat::wav); });
        menu->addAction(
            text(rh::kExportM4aText), this, [this, path] { exportFile(path, ExportFormat::m4a); });
    }
    if (entries == RowMenu::all && shown.offersDelete) {
        menu->addSeparator();
        menu->addAction(
            text(rh::kDeleteText), this, act([this](int at) { m_model->requestDelete(at); }));
    }
    m_rowMenu = menu;
    menu->popup(globalPosition);
}

void RecordingHistoryView::showContextMenu(const QPoint& position)
{
    QListWidgetItem* item = m_list->itemAt(position);
    if (item == nullptr) {
        return;
    }
    // The position is in the viewport's coordinates, as itemAt() expects, so it is the viewport,
    // not the list, that maps it to the screen.
    popUpRowMenu(m_list->row(item), RowMenu::all, m_list->viewport()->mapToGlobal(position));
}

// Sees the list's events before the list does. The delete key is consumed by returning true, while
// focus changes are passed on after the recolouring, because the list needs them too.
bool RecordingHistoryView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        m_model->requestDelete(m_list->currentRow());
        return true;
    }
    if (watched == m_list &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // hasFocus() already gives the new state when these events arrive, so the selected row
        // changes between the Active and Inactive text colours along with the list's fill.
        renderSelection();
    }
    return QWidget::eventFilter(watched, event);
}

void RecordingHistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the window appears, as a reopened window lists what was recorded meanwhile.
    if (!event->spontaneous()) {
        m_model->loadRecordings();
    }
}

void RecordingHistoryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Done even while the overlay is hidden; during an export it keeps the whole window covered as
    // the user resizes it.
    m_overlay->setGeometry(rect());
}

// Colours what lies outside the rows. Icons and pixmaps have their tint drawn in, so they do not
// follow a palette change and are made again here.
void RecordingHistoryView::renderColours()
{
    const QPalette& colours = palette();
    const QColor label = Theme::color(ThemeColor::label, colours);
    m_refresh->setIcon(IconProvider::icon(text(rh::kRefreshSymbol), label));
    m_folder->setIcon(IconProvider::icon(text(rh::kFolderSymbol), label));
    setTextColour(m_count, Theme::color(ThemeColor::secondaryLabel, colours));
    const QColor tertiary = Theme::color(ThemeColor::tertiaryLabel, colours);
    m_emptyIcon->setPixmap(IconProvider::pixmap(
        text(rh::kEmptySymbol), {kEmptyIconSize, kEmptyIconSize}, tertiary, devicePixelRatioF()));
    setTextColour(m_emptyTitle, Theme::color(ThemeColor::secondaryLabel, colours));
    setTextColour(m_emptyMessage, tertiary);
    setTextColour(m_loadingText, Theme::color(ThemeColor::secondaryLabel, colours));
}

void RecordingHistoryView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Not before the constructor has built what it colours.
    if (m_rendered &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        renderColours();
        // The row buttons' icons are tinted when made, so recolouring alone would leave them in
        // the old palette. The rows last shown are used, as their content has not changed.
        renderRows(m_shown.rows);
    } else if (m_rendered && event->type() == QEvent::ActivationChange) {
        // Activation changes no more than the colour group of the selection, so the row widgets
        // can stay.
        renderSelection();
    }
}

} // namespace zelvor::ui
