/*
 * Shows the stream's text fields, an update button and a fading confirmation, and keeps them in
 * step with a view model it owns. Typing goes to the model through edit(), Return through submit()
 * and the button through update(). The model answers with two signals: textsChanged leads to
 * showTexts() for the fields, changed leads to refresh() for the button and the confirmation. The
 * widgets are all built before the signals are connected, as those slots use members that
 * makeHeader() and makeFieldRow() fill. Icons are pictures drawn in the palette's colours and are
 * made again when the palette or style changes.
 */
#include "ui/main_window/metadata_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/animation.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kColumnSpacing = 10;
constexpr int kFieldSpacing = 8;
constexpr int kRowSpacing = 8;
constexpr int kTitleSpacing = 6;
constexpr int kIconWidth = 16;
constexpr int kLabelWidth = 40;

// Gives the title icon its side, so that it is as tall as the headline beside it and grows with
// the font.
int lineHeight(const QFont& font)
{
    return QFontMetrics(font).height();
}

} // namespace

MetadataView::MetadataView(broadcast::BroadcasterState& state,
                           MetadataViewModel::Scheduler scheduler,
                           QWidget* parent)
    : Card(parent), m_model(state, std::move(scheduler))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(kColumnSpacing);
    column->addWidget(makeHeader());
    auto* fields = new QVBoxLayout;
    fields->setSpacing(kFieldSpacing);
    const auto& rows = metadataFieldRows();
    // The index ties a row to its icon, label and field in the three arrays. Each array holds
    // three entries, so there may be no more rows than that.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        fields->addWidget(makeFieldRow(rows[i], i));
    }
    column->addLayout(fields);

    connect(&m_model, &MetadataViewModel::changed, this, &MetadataView::refresh);
    connect(&m_model, &MetadataViewModel::textsChanged, this, &MetadataView::showTexts);
    connect(m_update, &QPushButton::clicked, &m_model, &MetadataViewModel::update);

    showTexts();
    // m_shown still has its default values here, so a fade starts only if the model already
    // differs from them.
    refresh();
    applyColours();
}

QWidget* MetadataView::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kTitleSpacing);
    const QFont headline = Theme::font(Role::headline);
    m_titleIcon = new QLabel(header);
    m_titleIcon->setFixedSize(lineHeight(headline), lineHeight(headline));
    row->addWidget(m_titleIcon, 0, Qt::AlignVCenter);
    row->addWidget(
        makePlainLabel(headline, header, text(metadata_panel::kTitle)), 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_confirmation = makePlainLabel(
        Theme::font(Role::caption, QFont::Medium), header, text(metadata_panel::kUpdatedText));
    // Window opacity works for top-level windows only, so a label inside the card needs an effect
    // to fade. The label owns the effect once it is set.
    m_confirmationOpacity = new QGraphicsOpacityEffect(m_confirmation);
    m_confirmation->setGraphicsEffect(m_confirmationOpacity);
    // The name has to match the effect's property exactly, as it is looked up at run time.
    m_confirmationFade = new QPropertyAnimation(m_confirmationOpacity, "opacity", this);
    // The signal comes at the end of a fade in either direction. The label is hidden only if the
    // state still says it should be gone, so a finished fade-in leaves it standing.
    connect(m_confirmationFade, &QPropertyAnimation::finished, this, [this] {
        if (!m_shown.showConfirmation) {
            m_confirmation->hide();
        }
    });
    m_confirmation->hide();
    row->addWidget(m_confirmation, 0, Qt::AlignVCenter);

    m_update = new QPushButton(text(metadata_panel::kUpdateText), header);
    m_update->setFont(Theme::font(Role::caption, QFont::DemiBold));
    m_update->setToolTip(text(metadata_panel::kUpdateHelp));
    // Hidden until refresh() learns from the model that it should show.
    m_update->hide();
    row->addWidget(m_update, 0, Qt::AlignVCenter);
    // The header keeps its height whether the button shows or not.
    header->setMinimumHeight(m_update->sizeHint().height());
    return header;
}

// Builds one line and stores its parts at index, where showTexts() and applyColours() look for
// them. The icon stays empty until applyColours() draws it.
QWidget* MetadataView::makeFieldRow(const MetadataFieldRow& row, std::size_t index)
{
    auto* holder = new QWidget(this);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    m_icons[index] = new QLabel(holder);
    m_icons[index]->setFixedWidth(kIconWidth);
    m_icons[index]->setAlignment(Qt::AlignCenter);
    m_labels[index] = makePlainLabel(Theme::font(Role::caption), holder, text(row.label));
    m_labels[index]->setFixedWidth(kLabelWidth);
    auto* field = new QLineEdit(holder);
    field->setPlaceholderText(text(row.placeholder));
    field->setToolTip(text(row.help));
    field->setAccessibleName(text(row.label));
    field->setClearButtonEnabled(false);
    m_labels[index]->setBuddy(field);
    m_fields[index] = field;
    // Copied, so that the handler does not hold on to the row reference.
    const MetadataField which = row.field;
    // textEdited reports only what the user types, not setText(), so text put in by showTexts()
    // does not come back to the model as an edit.
    connect(field, &QLineEdit::textEdited, this, [this, which](const QString& typed) {
        m_model.edit(which, typed);
    });
    // Return is passed on in every state; whether anything is sent is for the model to decide.
    connect(field, &QLineEdit::returnPressed, &m_model, &MetadataViewModel::submit);
    layout->addWidget(m_icons[index], 0, Qt::AlignVCenter);
    layout->addWidget(m_labels[index], 0, Qt::AlignVCenter);
    layout->addWidget(field, 1, Qt::AlignVCenter);
    return holder;
}

// After a keystroke the model normally holds the same text as the field, so the field is left
// alone; setText() would move the caret to the end.
void MetadataView::showTexts()
{
    const auto& rows = metadataFieldRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString& shown = m_model.text(rows[i].field);
        // Only text from elsewhere is put in, so the caret stays where the user types.
        if (m_fields[i]->text() != shown) {
            // setText() emits textChanged as well; blocked, text from the model is not announced
            // as a change in the field.
            const QSignalBlocker quiet(m_fields[i]);
            m_fields[i]->setText(shown);
        }
    }
}

void MetadataView::refresh()
{
    const MetadataPanelPresentation shown = m_model.presentation();
    // Compared before m_shown is overwritten. Without this test, every changed signal would start
    // the fade afresh, even one that only concerns the button.
    const bool confirmationChanged = shown.showConfirmation != m_shown.showConfirmation;
    // Stored before the fade starts, because the handler at the fade's end reads m_shown to decide
    // whether to hide the label.
    m_shown = shown;
    m_update->setVisible(shown.showUpdateButton);
    if (confirmationChanged) {
        fadeConfirmation(shown.showConfirmation);
    }
}

void MetadataView::fadeConfirmation(bool in)
{
    m_confirmationFade->stop();
    // A fade-out begins at the opacity reached so far: if the fade-in got to 0.4, it runs from 0.4
    // to 0 without a jump.
    m_confirmationFade->setStartValue(in ? 0.0 : m_confirmationOpacity->opacity());
    m_confirmationFade->setEndValue(in ? 1.0 : 0.0);
    if (in) {
        // Set to clear before the label is shown, so that it does not flash at the opacity left
        // from last time.
        m_confirmationOpacity->setOpacity(0.0);
        m_confirmation->show();
    }
    // After a fade-out the label is hidden by the handler from makeHeader(), not here.
    play(*m_confirmationFade, in ? motion::kConfirmationFadeIn : motion::kConfirmationFadeOut);
}

void MetadataView::applyColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    const auto& rows = metadataFieldRows();
    // The pictures are drawn for the screen's pixel ratio, so that they stay sharp.
    const qreal ratio = devicePixelRatioF();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        setTextColour(m_labels[i], secondary);
        m_icons[i]->setPixmap(
            IconProvider::pixmap(text(rows[i].symbol), {kIconWidth, kIconWidth}, secondary, ratio));
    }
    // makeHeader() fixed the label to a square, so its width serves for both sides.
    const int titleSize = m_titleIcon->width();
    m_titleIcon->setPixmap(IconProvider::pixmap(text(metadata_panel::kTitleSymbol),
                                                {titleSize, titleSize},
                                                Theme::color(ThemeColor::label, colours),
                                                ratio));
    setTextColour(m_confirmation, Theme::textColor(ThemeColor::green, colours));
    setProminent(m_update);
}

void MetadataView::changeEvent(QEvent* event)
{
    Card::changeEvent(event);
    // The colours are part of the finished pictures, so a new palette does not reach them until
    // they are drawn again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColours();
    }
}

} // namespace zelvor::ui
