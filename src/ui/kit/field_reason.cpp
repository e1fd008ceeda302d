/*
 * Adds a label to a form layout as a row of its own below a field, and shows or hides that whole
 * row with the reason. The form and the field are held by reference, so both must still exist
 * whenever setReason() is called.
 */
#include "ui/kit/field_reason.h"

#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QFormLayout>

namespace zelvor::ui {

FieldReason::FieldReason(QFormLayout& form, QWidget& field)
    : QLabel(field.parentWidget()), m_form(form), m_field(field)
{
    setFont(Theme::font(Theme::FontRole::caption));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    int row = -1;
    QFormLayout::ItemRole role = QFormLayout::FieldRole;
    m_form.getWidgetPosition(&m_field, &row, &role);
    // With the field in row 3, the label goes into row 4, with nothing in the label column. It has
    // to be in the form before setRowVisible() can find its row.
    m_form.insertRow(row + 1, static_cast<QWidget*>(nullptr), this);
    m_form.setRowVisible(this, false);
    renderColour();
}

void FieldReason::setReason(const std::optional<QString>& reason)
{
    setText(reason.value_or(QString()));
    m_form.setRowVisible(this, reason.has_value());
    m_field.setAccessibleDescription(reason.value_or(QString()));
}

void FieldReason::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColour();
    }
}

void FieldReason::renderColour()
{
    // Setting the colour changes this label's palette: only a new colour is set, so that the
    // change it causes ends here.
    const QColor red = Theme::textColor(ThemeColor::red, palette());
    if (palette().color(QPalette::Active, QPalette::WindowText) != red) {
        setTextColour(this, red);
    }
}

} // namespace zelvor::ui
