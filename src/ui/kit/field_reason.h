#pragma once

#include <QLabel>

#include <optional>

class QFormLayout;

namespace zelvor::ui {

/// Why a field of a form was refused, in the row under the field: caption font, the red text
/// colour, wrapped to the field's width. The row is hidden while there is no reason.
///
/// Thread: main.
class FieldReason final : public QLabel
{
    Q_OBJECT

public:
    /// Takes the row under `field`'s row of `form`, which holds `field` already.
    FieldReason(QFormLayout& form, QWidget& field);

    /// Shows `reason` under the field, or hides the row for none.
    void setReason(const std::optional<QString>& reason);

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderColour();

    QFormLayout& m_form;
    QWidget& m_field;
};

} // namespace zelvor::ui
