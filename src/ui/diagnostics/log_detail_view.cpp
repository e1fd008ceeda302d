/*
 * A window-modal sheet of fixed size that shows one report, with buttons to copy its text and to
 * close. The constructor builds either a read-only text area or, for an unreadable report, a
 * wrapped notice; later only the notice's colour changes, with the palette or style.
 */
#include "ui/diagnostics/log_detail_view.h"

#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/view_models/clipboard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kSpacing = 12;

} // namespace

// The report is moved into m_shown first, so everything after it, the title label included, reads
// m_shown and not the parameter.
LogDetailView::LogDetailView(ReportDetailPresentation report, Clipboard& clipboard, QWidget* parent)
    : QDialog(parent), m_shown(std::move(report)), m_clipboard(clipboard),
      m_title(makePlainLabel(Theme::font(Role::headline), this, m_shown.title)),
      m_copy(new QPushButton(text(report_list::kCopyText), this)),
      m_close(new QPushButton(text(report_list::kCloseText), this))
{
    using namespace report_list;
    setWindowTitle(m_shown.title);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kDetailWidth, kDetailHeight);

    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copy->setToolTip(text(kCopyHelp));
    m_copy->setEnabled(m_shown.copyEnabled);
    m_copy->setAutoDefault(false);
    m_close->setToolTip(text(kCloseHelp));
    m_close->setAutoDefault(false);
    // Copies the stored text, whatever part of it is selected in the view.
    connect(m_copy, &QPushButton::clicked, this, [this] { m_clipboard.setText(m_shown.text); });
    // Esc closes the sheet as QDialog does; the button closes it the same way.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(kSpacing);
    auto* header = new QHBoxLayout;
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    if (m_shown.readable) {
        // The report's text came from a file: plain text, never markup.
        m_text = new QPlainTextEdit(this);
        m_text->setReadOnly(true);
        m_text->setFont(Theme::monospacedDigits(Role::caption));
        m_text->setPlainText(m_shown.text);
        // Has to follow setReadOnly(), which sets the interaction flags itself and would overwrite
        // these.
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_text->setAccessibleName(m_shown.title);
        column->addWidget(m_text, 1);
        // Focus given to the sheet goes to the text, so the keyboard scrolls it at once; without a
        // text it goes to the close button.
        setFocusProxy(m_text);
    } else {
        m_notice = makePlainLabel(Theme::font(Role::body), this, m_shown.text);
        m_notice->setWordWrap(true);
        column->addWidget(m_notice);
        column->addStretch(1);
        setFocusProxy(m_close);
    }
    renderColours();
}

void LogDetailView::renderColours()
{
    // Null when the report was readable; the text area keeps the palette's own colours.
    if (m_notice != nullptr) {
        setTextColour(m_notice, Theme::color(ThemeColor::secondaryLabel, palette()));
    }
}

void LogDetailView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
