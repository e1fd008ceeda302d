/*
 * Offers one version in a window-modal dialog whose content follows the update checker. refresh()
 * reads the checker and showSheet() writes what has changed into the widgets, makes new buttons
 * when their rows differ, fits the size and then colours everything. showSheet() stores the new
 * presentation before it calls these helpers, because they read m_shown. A pressed button goes
 * through press(), which looks up both the call to make and whether the sheet closes. The
 * presentation's dismissible flag decides whether reject() and closeEvent() let the user out.
 */
#include "ui/updates/update_sheet.h"

#include "desktop/update_checker.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kPadding = 24;
constexpr int kSpacing = 20;
constexpr int kHeaderSpacing = 8;
constexpr int kNotesSpacing = 8;
constexpr int kButtonSpacing = 12;
constexpr int kHeaderIconSize = 48;

} // namespace

UpdateSheet::UpdateSheet(desktop::UpdateChecker& checker, QWidget* parent)
    : QDialog(parent), m_checker(checker)
{
    using namespace update_views;
    setWindowTitle(QString::fromUtf16(kSheetTitle));
    setWindowModality(Qt::WindowModal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    column->addWidget(makeHeader());
    column->addWidget(makeDivider(this));
    column->addWidget(makeNotes());
    // Kept as a member because it is hidden together with the notes; otherwise a sheet without
    // notes would show two dividers in a row.
    m_notesDivider = makeDivider(this);
    column->addWidget(m_notesDivider);
    // The row stays empty here; rebuildButtons() fills it during the first refresh().
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(kButtonSpacing);
    column->addLayout(m_buttonRow);

    using desktop::UpdateChecker;
    connect(&m_checker, &UpdateChecker::updateAvailableChanged, this, &UpdateSheet::refresh);
    connect(&m_checker, &UpdateChecker::latestVersionChanged, this, &UpdateSheet::refresh);
    connect(
        &m_checker, &UpdateChecker::requiresMandatoryUpdateChanged, this, &UpdateSheet::refresh);
    // Comes last, since showSheet() writes to the labels, the notes and the button row made above.
    refresh();
}

QWidget* UpdateSheet::makeHeader()
{
    auto* header = new QWidget(this);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kHeaderSpacing);
    m_icon = new QLabel(header);
    m_icon->setFixedSize(kHeaderIconSize, kHeaderIconSize);
    m_title = makePlainLabel(Theme::font(Role::title2, QFont::Bold), header);
    m_notice = makePlainLabel(Theme::font(Role::caption), header);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignHCenter);
    m_version = makePlainLabel(Theme::font(Role::subheadline), header);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    // Added without an alignment, so the label spans the full width and its word wrap has room to
    // work; the text is centred inside the label instead.
    column->addWidget(m_notice);
    column->addWidget(m_version, 0, Qt::AlignHCenter);
    return header;
}

QWidget* UpdateSheet::makeNotes()
{
    m_notes = new QWidget(this);
    auto* column = new QVBoxLayout(m_notes);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kNotesSpacing);
    m_notesTitle = makePlainLabel(Theme::font(Role::headline), m_notes);
    // The notes come from the feed: plain text, never markup or links.
    m_notesText = new QPlainTextEdit(m_notes);
    m_notesText->setReadOnly(true);
    m_notesText->setFont(Theme::font(Role::body));
    // The fixed height keeps long notes from growing the sheet: they scroll inside this area.
    m_notesText->setFixedHeight(update_views::kNotesHeight);
    m_notesText->setFrameShape(QFrame::NoFrame);
    // A scroll bar only for notes longer than the area.
    m_notesText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_notesText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notesText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_notesText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The area is not filled with a colour of its own, so the sheet's background shows behind the
    // notes.
    m_notesText->viewport()->setAutoFillBackground(false);
    m_notesText->setAccessibleName(QString::fromUtf16(update_views::kNotesTitle));
    column->addWidget(m_notesTitle);
    column->addWidget(m_notesText);
    return m_notes;
}

void UpdateSheet::refresh()
{
    const UpdateSheetInputs inputs = updateSheetInputs(m_checker);
    // An offer that turns mandatory is not shown in an optional sheet: the presenter replaces
    // the sheet once the offer is announced whole.
    if (m_everShown && m_shown.dismissible && inputs.mandatory) {
        // Leaves m_inputs and m_shown as they were, so the buttons still on screen keep acting for
        // an optional offer.
        return;
    }
    showSheet(inputs);
}

void UpdateSheet::showSheet(const UpdateSheetInputs& inputs)
{
    const UpdateSheetPresentation next = presentUpdateSheet(inputs);
    // Stored even when the presentation turns out the same, because press() decides by these
    // inputs and not by what is drawn.
    m_inputs = inputs;
    if (m_everShown && next == m_shown) {
        return;
    }
    // Both comparisons need the old m_shown, so they come before it is overwritten. Keeping
    // unchanged buttons matters: a rebuild destroys them and moves the focus back to the prominent
    // one.
    const bool buttonsChanged = !m_everShown || next.buttons != m_shown.buttons;
    const bool dismissibilityChanged = !m_everShown || next.dismissible != m_shown.dismissible;
    m_shown = next;
    m_everShown = true;

    m_title->setText(m_shown.title);
    m_notice->setText(m_shown.mandatoryNotice);
    m_notice->setVisible(m_shown.showsMandatoryNotice);
    m_version->setText(m_shown.versionText);
    m_version->setVisible(m_shown.showsVersion);
    m_notesTitle->setText(m_shown.notesTitle);
    // setPlainText() resets the cursor, the selection and the scroll position, so a change
    // elsewhere in the sheet does not lose the reader's place in unchanged notes.
    if (m_notesText->toPlainText() != m_shown.notes) {
        m_notesText->setPlainText(m_shown.notes);
    }
    m_notes->setVisible(m_shown.showsNotes);
    m_notesDivider->setVisible(m_shown.showsNotes);
    if (buttonsChanged) {
        rebuildButtons();
    }
    // Measures the content, so it has to follow the new texts, visibilities and buttons.
    fitHeight();
    if (dismissibilityChanged) {
        // Where the window manager honours it, a mandatory sheet has no close button (closeEvent
        // refuses the close where it does not). Changing the flags hides a shown window.
        const bool wasVisible = isVisible();
        setWindowFlag(Qt::WindowCloseButtonHint, m_shown.dismissible);
        if (wasVisible) {
            show();
        }
    }
    renderColours();
}

bool UpdateSheet::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    // The content's room changes also from outside (a banner that takes its room at the top):
    // the height follows.
    if (event->type() == QEvent::LayoutRequest && m_everShown) {
        fitHeight();
    }
    return handled;
}

void UpdateSheet::fitHeight()
{
    // The width is fixed, the same for every set of buttons, and wider only where a large font
    // leaves the content too little room; the height follows the content, also when the notice
    // comes or goes.
    QLayout* column = layout();
    // Applies pending layout changes first; the sizes read below would otherwise still be those of
    // the earlier texts.
    column->activate();
    // The larger of the two wins: if kSheetWidth is 450, a content minimum of 430 gives 450 and
    // one of 520 gives 520.
    const int width = std::max(update_views::kSheetWidth, column->totalMinimumSize().width());
    int height = column->totalSizeHint().height();
    if (column->hasHeightForWidth()) {
        // The wrapped notice makes the height depend on the width, and the size hint does not take
        // the chosen width into account. With a hint of 380 and 396 needed at this width, the
        // sheet becomes 396 high and the last line is not cut off.
        height = std::max(height, column->totalHeightForWidth(width));
    }
    setFixedSize(width, height);
}

void UpdateSheet::rebuildButtons()
{
    for (auto& [kind, button] : m_buttons) {
        m_buttonRow->removeWidget(button);
        delete button;
    }
    // Until this runs, the map holds pointers to deleted buttons, so nothing between the loop and
    // here may call button().
    m_buttons.clear();
    // What remains are the two stretches of the previous build. takeAt() hands over ownership, so
    // they are deleted here; left in place, they would pile up with each rebuild.
    while (m_buttonRow->count() > 0) {
        delete m_buttonRow->takeAt(0);
    }
    // This stretch and the one after the loop share the spare width and so centre the buttons.
    m_buttonRow->addStretch(1);
    for (const UpdateSheetButtonRow& row : m_shown.buttons) {
        auto* button = new QPushButton(row.text, this);
        button->setToolTip(row.help);
        // Return presses the download, wherever the focus is.
        button->setAutoDefault(false);
        // Auto-default is off for each button because a focused auto-default button would take
        // Return for itself, ahead of the default one.
        button->setDefault(row.prominent);
        // Copied for the lambda: row refers into m_shown.buttons, which the next showSheet() may
        // replace while the connection is still alive.
        const UpdateSheetButton kind = row.button;
        connect(button, &QPushButton::clicked, this, [this, kind] { press(kind); });
        m_buttonRow->addWidget(button);
        // A button made while the sheet is on screen is hidden until shown.
        button->show();
        m_buttons[kind] = button;
        if (row.prominent) {
            // The focus starts on the download, which Return presses anyway.
            setFocusProxy(button);
            button->setFocus();
        }
    }
    m_buttonRow->addStretch(1);
}

// The pointer is valid only until the next rebuildButtons(), so callers should ask again rather
// than keep it.
QPushButton* UpdateSheet::button(UpdateSheetButton button) const
{
    const auto found = m_buttons.find(button);
    return found == m_buttons.end() ? nullptr : found->second;
}

void UpdateSheet::press(UpdateSheetButton button)
{
    // Worked out before any call to the checker, whose signals can run refresh() and change
    // m_inputs; whether the sheet closes still follows the state in which the button was pressed.
    const UpdateSheetAction action = updateSheetAction(button, m_inputs.mandatory);
    using Call = UpdateSheetAction::Call;
    switch (action.call) {
    case Call::none:
        break;
    case Call::skipVersion:
        m_checker.skipVersion();
        break;
    case Call::downloadUpdate:
        m_checker.downloadUpdate();
        break;
    case Call::quitApplication:
        Q_EMIT quitRequested();
        break;
    }
    if (action.closesSheet) {
        // accept() does not pass through reject(), so the dismissible test there does not hold
        // back a close that a button asks for.
        accept();
    }
}

void UpdateSheet::reject()
{
    if (m_shown.dismissible) {
        QDialog::reject();
    }
}

void UpdateSheet::closeEvent(QCloseEvent* event)
{
    if (!m_shown.dismissible) {
        event->ignore();
        return;
    }
    // QDialog's handler calls reject() in turn, which passes because the sheet is dismissible at
    // this point.
    QDialog::closeEvent(event);
}

void UpdateSheet::renderColours()
{
    const QPalette& colours = palette();
    m_icon->setPixmap(IconProvider::pixmap(m_shown.symbol,
                                           m_icon->size(),
                                           Theme::color(m_shown.symbolColour, colours),
                                           devicePixelRatioF()));
    setTextColour(m_notice, Theme::textColor(m_shown.noticeColour, colours));
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    setTextColour(m_version, secondary);
    // A text edit paints its content with the Text role, not the role a label uses, so the role is
    // named here.
    setTextColour(m_notesText, secondary, QPalette::Text);
    for (const UpdateSheetButtonRow& row : m_shown.buttons) {
        if (!row.prominent) {
            continue;
        }
        // Each row has its button by now: showSheet() rebuilds them whenever the rows differ, and
        // does so before it calls this method.
        setProminent(button(row.button));
    }
}

void UpdateSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (m_everShown &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        renderColours();
    }
}

} // namespace zelvor::ui
