/*
 * Shows the audio sources in a picker, with buttons to refresh, preview and mix them and a detail
 * line for the selection. Changes in the broadcaster state lead to refresh(), which rebuilds the
 * presentation in m_shown and then fills the picker and sets the other widgets from it. User
 * actions go straight to the state, and the view changes when the state's signals come back.
 * Badges travel as item data, written by fillPicker() and read by both the menu's delegate and the
 * closed picker's own painting.
 */
#include "ui/main_window/source_selector_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/sheet.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/main_window/multi_app_select_sheet.h"
#include "ui/main_window/source_badge.h"
#include "ui/main_window/status_dot.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kColumnSpacing = 8;
constexpr int kRowSpacing = 6;
constexpr int kDetailSpacing = 4;
constexpr int kTitleSpacing = 6;
constexpr int kButtonIconSize = 14;
constexpr int kEntryIconSize = 16;
/// The item data that holds an entry's badges, as a list of SourceBadge values.
constexpr int kBadgesRole = Qt::UserRole + 1;

// An entry without this data gives an invalid value, whose list is empty, so it simply has no
// badges.
QList<SourceBadge> badgesOf(const QVariant& value)
{
    QList<SourceBadge> badges;
    for (const QVariant& badge : value.toList()) {
        badges.append(static_cast<SourceBadge>(badge.toInt()));
    }
    return badges;
}

/// The picker's menu: each entry's symbol and name as usual, its badges after the name.
class SourceEntryDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter,
               const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QList<SourceBadge> badges = badgesOf(index.data(kBadgesRole));
        if (badges.isEmpty()) {
            return;
        }
        // The base class fills in its own copy of the option, so the text, icon and font have to
        // be filled in again here before the style can say where the name was drawn.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        // An option need not name a widget; the application's style then answers instead.
        const QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
        const QRect textArea =
            style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
        // With the text area at 24 and a name 80 wide, this is 24 + 80 + 4 = 108.
        // paintSourceBadges() adds its own gap of 4, so the first capsule starts at 112.
        const int left =
            textArea.left() + item.fontMetrics.horizontalAdvance(item.text) + kDetailSpacing;
        paintSourceBadges(*painter,
                          badges,
                          left,
                          textArea.center().y(),
                          option.palette,
                          (option.state & QStyle::State_Selected) != 0);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Matches the space paint() uses after the name. Badges taking 72 pixels add 76; an entry
        // without badges still gets the extra 4.
        size.rwidth() += sourceBadgesWidth(badgesOf(index.data(kBadgesRole))) + kDetailSpacing;
        return size;
    }
};

/// A picker that shows the chosen entry's badges after its name, cutting the name short rather
/// than the badges.
class SourcePicker final : public QComboBox
{
public:
    explicit SourcePicker(QWidget* parent) : QComboBox(parent)
    {
        setItemDelegate(new SourceEntryDelegate(this));
        setIconSize({kEntryIconSize, kEntryIconSize});
        // The size hint then rests on the minimum length below and not on the longest name, so a
        // long source name cannot widen the card. The row's stretch gives the picker its real
        // width.
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        setMinimumContentsLength(1);
    }

protected:
    // Paints the control in the style's usual two steps, frame and then label, but shortens the
    // label's text in between to keep room for the badges.
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // No selection is index -1, which has no item data to ask for.
        const QList<SourceBadge> badges = currentIndex() < 0
                                              ? QList<SourceBadge>{}
                                              : badgesOf(itemData(currentIndex(), kBadgesRole));
        const QRect field = style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        const int badgesWidth = badges.isEmpty() ? 0 : sourceBadgesWidth(badges) + kDetailSpacing;
        const int iconWidth = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
        // In a field 200 wide with a 16-pixel icon and badges of 72, the name gets 200 - 20 - 76 =
        // 104. In a very narrow field the sum would fall below zero, so it is held at 0.
        const int textRoom = std::max(0, field.width() - iconWidth - badgesWidth);
        const QString full = option.currentText;
        option.currentText = option.fontMetrics.elidedText(full, Qt::ElideRight, textRoom);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        if (!badges.isEmpty()) {
            // Measured on the shortened text, so the badges follow what is visible and not the
            // full name.
            const int left =
                field.left() + iconWidth + option.fontMetrics.horizontalAdvance(option.currentText);
            paintSourceBadges(painter, badges, left, field.center().y(), palette());
        }
    }
};

QToolButton* makeIconButton(QWidget* parent, const char16_t* accessibleName)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize({kButtonIconSize, kButtonIconSize});
    button->setAccessibleName(text(accessibleName));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

SourceSelectorView::SourceSelectorView(broadcast::BroadcasterState& state, QWidget* parent)
    : Card(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(kColumnSpacing);
    // The three rows create the widgets that the connections and refresh() below use, so they have
    // to be built first.
    column->addWidget(makeHeader());
    column->addWidget(makeChoiceRow());
    column->addWidget(makeDetailRow());

    using State = broadcast::BroadcasterState;
    // The list holds a single pointer type, so these signals must share one signature; a signal
    // with other parameters needs its own connect().
    for (auto signal : {&State::availableSourcesChanged,
                        &State::selectedSourceChanged,
                        &State::isStreamingChanged,
                        &State::isPreviewingChanged}) {
        connect(&m_state, signal, this, &SourceSelectorView::refresh);
    }
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_state.refreshAudioSources(); });
    // The state is asked at the click, so the button stops a preview that was started elsewhere
    // too.
    connect(m_preview, &QToolButton::clicked, this, [this] {
        if (m_state.isPreviewing()) {
            m_state.stopPreview();
        } else {
            m_state.startPreview();
        }
    });
    connect(m_multiApp, &QToolButton::clicked, this, &SourceSelectorView::openMultiAppSheet);
    // The activated signal comes from a user's choice and not from setCurrentIndex(), so refilling
    // the picker never selects a source in the state.
    connect(m_picker, &QComboBox::activated, this, &SourceSelectorView::choose);

    refresh();
}

QWidget* SourceSelectorView::makeHeader()
{
    using namespace source_selector;
    auto* header = new QWidget(this);
    auto* row = makeRow(header, kTitleSpacing);
    const QFont headline = Theme::font(Role::headline);
    // The symbol's box is as high as a line of the title; applyColours() reads that height back
    // for the pixmap.
    const int lineHeight = QFontMetrics(headline).height();
    m_titleIcon = new QLabel(header);
    m_titleIcon->setFixedSize(lineHeight, lineHeight);
    row->addWidget(m_titleIcon, 0, Qt::AlignVCenter);
    row->addWidget(makePlainLabel(headline, header, text(kTitle)), 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_multiApp = makeIconButton(header, kMultiAppAccessibleName);
    row->addWidget(m_multiApp, 0, Qt::AlignVCenter);
    m_refresh = makeIconButton(header, kRefreshAccessibleName);
    m_refresh->setToolTip(text(kRefreshHelp));
    row->addWidget(m_refresh, 0, Qt::AlignVCenter);
    return header;
}

QWidget* SourceSelectorView::makeChoiceRow()
{
    auto* holder = new QWidget(this);
    auto* row = makeRow(holder, kRowSpacing);
    m_picker = new SourcePicker(holder);
    m_picker->setToolTip(text(source_selector::kPickerHelp));
    m_picker->setAccessibleName(text(source_selector::kPickerTitle));
    row->addWidget(m_picker, 1, Qt::AlignVCenter);
    m_preview = makeIconButton(holder, source_selector::kPreviewAccessibleName);
    row->addWidget(m_preview, 0, Qt::AlignVCenter);
    return holder;
}

QWidget* SourceSelectorView::makeDetailRow()
{
    m_detailRow = new QWidget(this);
    auto* row = makeRow(m_detailRow, kDetailSpacing);
    m_dot =
        new StatusDot(source_selector::kStatusDotDiameter, ThemeColor::tertiaryLabel, m_detailRow);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    // A path or an application id from elsewhere: plain text, one line.
    m_detail = new ElidedLabel(m_detailRow);
    m_detail->setFont(Theme::font(Role::caption2));
    m_detail->setMaxLines(1);
    row->addWidget(m_detail, 1, Qt::AlignVCenter);
    return m_detailRow;
}

void SourceSelectorView::refresh()
{
    // Everything below reads m_shown, including fillPicker() and applyColours(), so it has to be
    // replaced first.
    m_shown = presentSourceSelector(sourceSelectorInputs(m_state));
    fillPicker();

    m_picker->setEnabled(m_shown.sourceControlsEnabled);
    m_refresh->setEnabled(m_shown.sourceControlsEnabled);
    m_multiApp->setEnabled(m_shown.sourceControlsEnabled);
    m_multiApp->setToolTip(m_shown.multiAppHelp);
    m_preview->setEnabled(m_shown.previewEnabled);
    m_preview->setToolTip(m_shown.previewHelp);
    m_preview->setAccessibleName(m_shown.previewAccessibleName);

    m_detailRow->setVisible(m_shown.showDetail);
    m_detail->setText(m_shown.detail);
    m_dot->setColour(m_shown.statusDotColour);

    // An open sheet is dismissed as soon as mixing is no longer allowed. Rejecting it closes it as
    // Cancel does, so no mix is handed over.
    if (!m_shown.allowsMixSheet && m_sheet) {
        m_sheet->reject();
    }
    // Needed on each refresh and not only for a new palette, as the preview button's symbol and
    // colour depend on m_shown.
    applyColours();
}

void SourceSelectorView::fillPicker()
{
    // Emptying and refilling moves the current index several times; the blocker keeps those steps
    // from being announced as changes of selection.
    const QSignalBlocker quiet(m_picker);
    m_picker->clear();
    for (const SourceEntry& entry : m_shown.entries) {
        QVariantList badges;
        for (const SourceBadge badge : entry.badges) {
            badges.append(static_cast<int>(badge));
        }
        m_picker->addItem(IconProvider::icon(entry.symbol, Theme::color(entry.colour, palette())),
                          entry.name);
        // The new entry is the last one. Its badges are stored as plain integers, which badgesOf()
        // casts back.
        m_picker->setItemData(m_picker->count() - 1, badges, kBadgesRole);
    }
    // Without a selected entry the index is -1, which leaves the picker blank.
    m_picker->setCurrentIndex(m_shown.selectedEntry.value_or(-1));
}

void SourceSelectorView::choose(int entry)
{
    // Picker rows and m_shown.entries share one order, since fillPicker() adds one row for each
    // entry. The bounds check turns away an index that has no entry behind it.
    if (entry >= 0 && entry < m_shown.entries.size()) {
        m_state.setSelectedSource(m_shown.entries[entry].source);
    }
}

void SourceSelectorView::openMultiAppSheet()
{
    // A sheet already open stops a second one. The permission is tested here as well as through
    // the button's enabled state.
    if (m_sheet || !m_shown.allowsMixSheet) {
        return;
    }
    // The sheet gets the candidates as they are at this moment; refresh() does not pass it later
    // changes of the source list.
    auto* sheet = new MultiAppSelectSheet(
        multiAppCandidates(m_state.availableSources()),
        [this](model::AudioSource composite) {
            applyConfirmedComposite(m_state, std::move(composite));
        },
        this);
    // Each opening makes a new sheet, so a closed one deletes itself and does not pile up as a
    // child of the view.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    openSheet(*sheet);
}

void SourceSelectorView::applyColours()
{
    const QPalette& shown = palette();
    const int lineHeight = m_titleIcon->height();
    m_titleIcon->setPixmap(IconProvider::pixmap(text(source_selector::kTitleSymbol),
                                                {lineHeight, lineHeight},
                                                Theme::color(ThemeColor::label, shown),
                                                devicePixelRatioF()));
    // Borderless buttons draw their symbols in the accent colour.
    const QColor accent = Theme::color(ThemeColor::accent, shown);
    m_multiApp->setIcon(IconProvider::icon(text(source_selector::kMultiAppSymbol), accent));
    m_refresh->setIcon(IconProvider::icon(text(source_selector::kRefreshSymbol), accent));
    m_preview->setIcon(
        IconProvider::icon(m_shown.previewSymbol, Theme::color(m_shown.previewColour, shown)));
    m_detail->setTextColor(Theme::color(ThemeColor::secondaryLabel, shown));
}

void SourceSelectorView::changeEvent(QEvent* event)
{
    Card::changeEvent(event);
    // A change event may come before makeHeader() has created the label, whose height
    // applyColours() reads at once.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        m_titleIcon != nullptr) {
        applyColours();
        fillPicker(); // the entries' symbols are tinted in the palette's colours
    }
}

} // namespace zelvor::ui
