/*
 * Builds a row of checkable buttons whose exclusive group holds the whole state: a button's id is
 * its option's position, and the checked button is the choice. Every toggle, by the user or by
 * code, leads to recolouring, while only the group's click signal is passed on as `activated`.
 */
#include "ui/kit/segmented_picker.h"

#include "ui/kit/widget_building.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>

namespace zelvor::ui {

SegmentedPicker::SegmentedPicker(const QStringList& options,
                                 const QString& accessibleName,
                                 QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    setAccessibleName(accessibleName);
    auto* row = makeRow(this, 0);
    m_group->setExclusive(true);
    for (int i = 0; i < options.size(); ++i) {
        auto* option = new QPushButton(options[i], this);
        option->setCheckable(true);
        option->setAccessibleName(accessibleName + u' ' + options[i]);
        option->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // As narrow as the text allows, so that a few options share a settings row with their
        // title instead of pushing it out.
        option->setMinimumWidth(option->fontMetrics().horizontalAdvance(options[i]) +
                                option->fontMetrics().averageCharWidth() * 2);
        // Moving the choice from option 0 to option 2 toggles both buttons, so this runs twice;
        // each run works from the checked states alone, so their order does not matter.
        connect(option, &QPushButton::toggled, this, [this] { renderColours(); });
        m_group->addButton(option, i);
        row->addWidget(option);
    }
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedPicker::activated);
}

int SegmentedPicker::count() const
{
    return static_cast<int>(m_group->buttons().size());
}

// Gives -1 while no option is checked, the same value that clears the choice in setCurrentIndex().
int SegmentedPicker::currentIndex() const
{
    return m_group->checkedId();
}

void SegmentedPicker::setCurrentIndex(int index)
{
    if (index < 0) {
        // An exclusive group keeps one button checked; clearing needs the rule lifted briefly.
        m_group->setExclusive(false);
        for (QAbstractButton* option : m_group->buttons()) {
            option->setChecked(false);
        }
        m_group->setExclusive(true);
        return;
    }
    // An index past the last option finds no button and leaves the choice as it was. Otherwise the
    // group unchecks the previous option by itself.
    if (QAbstractButton* option = m_group->button(index)) {
        option->setChecked(true);
    }
}

void SegmentedPicker::setChoiceToolTip(int index, const QString& toolTip)
{
    if (QAbstractButton* option = m_group->button(index)) {
        option->setToolTip(toolTip);
    }
}

void SegmentedPicker::setToolTips(const QString& toolTip)
{
    setToolTip(toolTip);
    for (QAbstractButton* option : m_group->buttons()) {
        option->setToolTip(toolTip);
    }
}

QWidget* SegmentedPicker::choice(int index) const
{
    return m_group->button(index);
}

void SegmentedPicker::renderColours()
{
    // The chosen option is filled like a prominent button; the others keep the window's look.
    for (QAbstractButton* option : m_group->buttons()) {
        // An empty palette makes the button inherit its colours again, so an option that has just
        // lost the choice does not keep colours of its own.
        option->setPalette(QPalette());
        if (option->isChecked()) {
            setProminent(option);
        }
    }
}

void SegmentedPicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The new colours go to the buttons' palettes, not the picker's, so recolouring does not bring
    // this event back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
