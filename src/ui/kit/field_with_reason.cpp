/*
 * Stacks a line edit and a reason label in one widget, so that a form can hold the two as a single
 * field. setReason() changes the label and the field's accessible description together.
 */
#include "ui/kit/field_with_reason.h"

#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {
constexpr int kReasonSpacing = 2;
} // namespace

FieldWithReason::FieldWithReason(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* column = makeColumn(this, kReasonSpacing);
    m_field = new QLineEdit(this);
    column->addWidget(m_field);
    m_reason = makePlainLabel(Theme::font(Theme::FontRole::caption), this);
    m_reason->setWordWrap(true);
    m_reason->hide();
    column->addWidget(m_reason);
    setFocusProxy(m_field);
    renderColour();
}

void FieldWithReason::setReason(const std::optional<QString>& reason)
{
    m_reason->setText(reason.value_or(QString()));
    m_reason->setVisible(reason.has_value());
    // Emptied along with the reason, so that assistive tools do not go on reading out a refusal
    // that is over.
    m_field->setAccessibleDescription(reason.value_or(QString()));
}

void FieldWithReason::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColour();
    }
}

void FieldWithReason::renderColour()
{
    // The colour comes from this widget's palette but is set on the label, so setting it does not
    // lead back into this changeEvent().
    setTextColour(m_reason, Theme::textColor(ThemeColor::red, palette()));
}

} // namespace zelvor::ui
