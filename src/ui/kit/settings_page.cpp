/*
 * Assembles settings tabs from nested widgets and column layouts. Both kinds of section start in
 * makeTitled() and differ in what follows the title: a card made at once, or a holder that
 * placeInSection() fills and refills. Forms and switch rows are appended to a section's content
 * column. The last two functions walk a built page, finding forms by type and titles by object
 * name, so labels are aligned only if their rows were added before.
 */
#include "ui/kit/settings_page.h"

#include "ui/kit/card.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {

namespace {

constexpr int kPageMargin = 20;
constexpr int kSectionGap = 14;
constexpr int kTitleGap = 6;
constexpr int kCardSpacing = 10;
constexpr int kFormRowSpacing = 8;
constexpr int kFormColumnSpacing = 12;
constexpr int kSwitchSpacing = 6;

/// How the titles are found again for their colour.
const QString& titleName()
{
    static const QString name = QStringLiteral("settingsSectionTitle");
    return name;
}

// Leaves `card` and `content` null for the caller to fill in. With an empty title, `title` stays
// null too, and what the caller adds comes first in the column.
SettingsSection makeTitled(const QString& title, QWidget* parent)
{
    SettingsSection section;
    section.widget = new QWidget(parent);
    auto* layout = makeColumn(section.widget, kTitleGap);
    if (!title.isEmpty()) {
        section.title = makePlainLabel(
            Theme::font(Theme::FontRole::subheadline, QFont::DemiBold), section.widget, title);
        // colourSectionTitles() searches by this name; a title without it would keep its first
        // colour when the palette changes.
        section.title->setObjectName(titleName());
        section.title->setAccessibleName(title);
        setTextColour(section.title,
                      Theme::color(ThemeColor::secondaryLabel, section.widget->palette()));
        layout->addWidget(section.title);
    }
    return section;
}

} // namespace

QVBoxLayout* makeSettingsPage(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->setSpacing(kSectionGap);
    return column;
}

SettingsSection makeSettingsSection(const QString& title, QWidget* parent)
{
    SettingsSection section = makeTitled(title, parent);
    section.card = new Card(section.widget);
    // The card's own margins are its padding.
    section.content = makeColumn(section.card, kCardSpacing);
    section.widget->layout()->addWidget(section.card);
    return section;
}

// `card` stays null here even after the slot is filled, since placeInSection() takes the section
// as const and makes a card for each content that needs one.
SettingsSection makeSettingsSlot(const QString& title, QWidget* parent)
{
    SettingsSection section = makeTitled(title, parent);
    auto* holder = new QWidget(section.widget);
    section.content = makeColumn(holder, 0);
    section.widget->layout()->addWidget(holder);
    return section;
}

void placeInSection(const SettingsSection& section, QWidget* content)
{
    // takeAt() hands over only the layout item, so the widget is deleted separately. This happens
    // at once and before `content` is placed, so `content` must not be the widget already in the
    // slot or lie inside it.
    while (QLayoutItem* old = section.content->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // Null content just empties the slot, leaving the title over an empty holder.
    if (content == nullptr) {
        return;
    }
    if (qobject_cast<Card*>(content) != nullptr) {
        section.content->addWidget(content);
        return;
    }
    auto* card = new Card(section.content->parentWidget());
    auto* column = makeColumn(card, 0);
    column->addWidget(content);
    section.content->addWidget(card);
}

QFormLayout* addSettingsForm(QVBoxLayout* content)
{
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps each field beside its label however narrow the card gets; a wrapped row would break
    // the shared label column that alignLabelColumns() sets up.
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setHorizontalSpacing(kFormColumnSpacing);
    form->setVerticalSpacing(kFormRowSpacing);
    content->addLayout(form);
    return form;
}

QWidget* addSwitchRow(QVBoxLayout* content, const QString& label, QWidget* control)
{
    auto* row = new QWidget(content->parentWidget());
    QHBoxLayout* layout = makeRow(row, kSwitchSpacing);
    QLabel* title = makePlainLabel(Theme::font(Theme::FontRole::body), row, label);
    // The help text is copied once, so the control needs its tooltip before this call; a later
    // change does not reach the label.
    title->setToolTip(control->toolTip());
    title->setBuddy(control);
    control->setParent(row);
    // With stretch 1 against the control's 0, the label takes the spare width and pushes the
    // control to the right edge.
    layout->addWidget(title, 1, Qt::AlignVCenter);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    content->addWidget(row);
    return row;
}

// Works in two passes, because the widest label is known only after every form has been read:
// labels wanting 80 and 120 pixels in two cards both get a minimum of 120. Switch rows are not
// forms and keep their own widths.
void alignLabelColumns(QWidget* page)
{
    std::vector<QWidget*> labels;
    for (QFormLayout* form : page->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
            // A row whose widget spans both columns has no label item, and a label item may hold
            // no widget; both are passed over.
            if (label != nullptr && label->widget() != nullptr) {
                labels.push_back(label->widget());
            }
        }
    }
    int widest = 0;
    for (QWidget* label : labels) {
        widest = std::max(widest, label->sizeHint().width());
    }
    for (QWidget* label : labels) {
        label->setMinimumWidth(widest);
    }
}

void colourSectionTitles(QWidget* page)
{
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, page->palette());
    for (QLabel* title : page->findChildren<QLabel*>(titleName())) {
        setTextColour(title, secondary);
    }
}

} // namespace zelvor::ui
