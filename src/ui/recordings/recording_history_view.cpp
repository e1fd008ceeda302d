#include "ui/recordings/recording_history_view.h"

#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/message_box.h"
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
constexpr int kRowIconWidth = 28;
constexpr int kEmptyIconSize = 48;
constexpr int kOverlayPadding = 24;
constexpr int kOverlayRadius = 12;
constexpr int kProgressWidth = 200;
constexpr qreal kDimOpacity = 0.3;
constexpr QSize kMinimumSize{450, 300};
constexpr QSize kDefaultSize{500, 400};

enum class Page
{
    loading = 0,
    empty = 1,
    list = 2,
};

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

QString defaultSaveDialog(QWidget* parent, const QString& suggestedPath, ExportFormat format)
{
    QFileDialog dialog(parent, text(rh::kSaveDialogTitle));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(rh::saveFilter(format));
    dialog.setDefaultSuffix(recordings::fileExtension(format));
    // The window's own "Replace Existing File?" asks about every existing name, the one with the
    // extension added too; a second question from the dialog before it would only be in the way.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(suggestedPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

/// The layer over the whole window while an export runs: the window dimmed, and in its middle
/// a rounded panel with the export's progress and "Exporting...". It takes the mouse, so nothing
/// underneath can be clicked meanwhile.
class ExportOverlay final : public QWidget
{
public:
    explicit ExportOverlay(QWidget* parent)
        : QWidget(parent), m_progress(new QProgressBar(this)),
          m_label(makePlainLabel(Theme::font(Role::caption), this))
    {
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

    void show(int percent, const QString& text)
    {
        // Busy until the first progress arrives, then how far the export has come.
        m_progress->setMaximum(percent > 0 ? 100 : 0);
        m_progress->setValue(percent);
        m_progress->setAccessibleName(text);
        m_label->setText(text);
        setTextColour(m_label, Theme::color(ThemeColor::secondaryLabel, palette()));
        setGeometry(parentWidget()->rect());
        raise();
        QWidget::show();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), Theme::withOpacity(Qt::black, kDimOpacity));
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
    m_model->setParent(this);
    setWindowTitle(text(rh::kWindowTitle));
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_content);
    buildHeader(header);
    column->addWidget(header);
    column->addWidget(makeDivider(m_content));

    m_pages = new QStackedWidget(m_content);
    m_pages->addWidget(buildLoadingPage());
    m_pages->addWidget(buildEmptyPage());
    m_list = new QListWidget(m_pages);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAlternatingRowColors(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAccessibleName(text(rh::kTitle));
    m_pages->addWidget(m_list);
    column->addWidget(m_pages, 1);

    m_overlay = new ExportOverlay(this);

    connect(m_list, &QListWidget::currentRowChanged, m_model, &RecordingHistoryViewModel::select);
    connect(m_list,
            &QListWidget::customContextMenuRequested,
            this,
            &RecordingHistoryView::showContextMenu);
    // The keyboard's way to delete: the Delete key on the list.
    m_list->installEventFilter(this);
    connect(m_model, &RecordingHistoryViewModel::changed, this, &RecordingHistoryView::render);

    render();
    renderColours();
}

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
    connect(m_refresh, &QToolButton::clicked, m_model, &RecordingHistoryViewModel::loadRecordings);
    connect(m_folder, &QToolButton::clicked, m_model, &RecordingHistoryViewModel::openFolder);
}

QWidget* RecordingHistoryView::buildLoadingPage()
{
    auto* page = new QWidget(m_pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kMetaSpacing);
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
    renderDialogs(next);
    m_shown = next;
    m_rendered = true;
}

void RecordingHistoryView::renderRows(const std::vector<RecordingRow>& rows)
{
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::AccessibleTextRole, rows[i].accessibleLabel);
        QWidget* widget = makeRowWidget(static_cast<int>(i), rows[i]);
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    }
    m_list->setCurrentRow(m_model->selectedRow());
}

QWidget* RecordingHistoryView::makeRowWidget(int row, const RecordingRow& texts)
{
    const QPalette& colours = palette();
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(kMargin, kRowPadding, kMargin, kRowPadding);
    line->setSpacing(kRowSpacing);

    auto* icon = new QLabel(widget);
    icon->setFixedWidth(kRowIconWidth);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(IconProvider::pixmap(texts.symbol,
                                         {kRowIconSize, kRowIconSize},
                                         Theme::color(texts.symbolColour, colours),
                                         devicePixelRatioF()));
    line->addWidget(icon);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = new ElidedLabel(texts.filename, widget);
    name->setFont(Theme::font(Role::body));
    name->setMaxLines(1);
    column->addWidget(name);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(kMetaSpacing);
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    for (const QString& figure : {texts.dateText, texts.durationText, texts.sizeText}) {
        QLabel* label = makePlainLabel(Theme::font(Role::caption), widget, figure);
        // On the list's base a label draws its text in the Text role.
        setTextColour(label, secondary, QPalette::Text);
        meta->addWidget(label);
    }
    meta->addStretch(1);
    column->addLayout(meta);
    line->addLayout(column, 1);

    const QColor tint = Theme::color(ThemeColor::label, colours);
    if (texts.isBeingRecorded) {
        QLabel* status = makePlainLabel(Theme::font(Role::caption), widget, texts.statusText);
        status->setToolTip(texts.statusHelp);
        setTextColour(status, Theme::textColor(ThemeColor::red, colours), QPalette::Text);
        line->addWidget(status, 0, Qt::AlignVCenter);
    }
    if (texts.offersExport) {
        auto* exportButton = makeIconButton(rh::kExportLabel, rh::kExportHelp, widget);
        exportButton->setIcon(IconProvider::icon(text(rh::kExportSymbol), tint));
        exportButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(exportButton);
        menu->addAction(
            text(rh::kExportWavText), this, [this, row] { exportRow(row, ExportFormat::wav); });
        menu->addAction(
            text(rh::kExportM4aText), this, [this, row] { exportRow(row, ExportFormat::m4a); });
        exportButton->setMenu(menu);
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
        room->setFixedSize(reveal->sizeHint());
        line->addWidget(room, 0, Qt::AlignVCenter);
    }
    return widget;
}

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
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        connect(box, &QMessageBox::finished, m_model, [this, box, remove] {
            m_deleteConfirmation = nullptr; // it closes by itself
            if (box->clickedButton() == remove) {
                m_model->confirmDelete();
            } else {
                m_model->cancelDelete();
            }
        });
        m_deleteConfirmation = box;
        openSheet(*box);
    } else if (!shown.showsDeleteConfirmation && m_deleteConfirmation) {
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

void RecordingHistoryView::exportRow(int row, ExportFormat format)
{
    const QString name = m_model->suggestedExportName(row, format);
    if (name.isEmpty()) {
        return;
    }
    const QString chosen =
        m_saveDialog(this, QDir(m_model->recordingsDirectory()).filePath(name), format);
    if (!chosen.isEmpty()) {
        m_model->exportRecording(row, format, chosen);
    }
}

void RecordingHistoryView::showContextMenu(const QPoint& position)
{
    QListWidgetItem* item = m_list->itemAt(position);
    if (item == nullptr) {
        return;
    }
    const int row = m_list->row(item);
    if (row < 0 || static_cast<std::size_t>(row) >= m_shown.rows.size()) {
        return;
    }
    const RecordingRow& shown = m_shown.rows[static_cast<std::size_t>(row)];
    QMenu menu(this);
    menu.addAction(text(rh::kRevealText), this, [this, row] { m_model->reveal(row); });
    if (shown.offersExport) {
        menu.addSeparator();
        menu.addAction(
            text(rh::kExportWavText), this, [this, row] { exportRow(row, ExportFormat::wav); });
        menu.addAction(
            text(rh::kExportM4aText), this, [this, row] { exportRow(row, ExportFormat::m4a); });
    }
    if (shown.offersDelete) {
        menu.addSeparator();
        menu.addAction(text(rh::kDeleteText), this, [this, row] { m_model->requestDelete(row); });
    }
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

bool RecordingHistoryView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        m_model->requestDelete(m_list->currentRow());
        return true;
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
    m_overlay->setGeometry(rect());
}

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
        renderRows(m_shown.rows);
    }
}

} // namespace zelvor::ui
