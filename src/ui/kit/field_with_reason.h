#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace zelvor::ui {

/// A text field with the reason it was refused under it, in caption font and the red text
/// colour; the reason's line is hidden while there is none. Focus and a form label's buddy go to
/// the field.
///
/// Thread: main.
class FieldWithReason final : public QWidget
{
    Q_OBJECT

public:
    explicit FieldWithReason(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    /// Shows `reason` under the field, or hides the line for none.
    void setReason(const std::optional<QString>& reason);

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderColour();

    QLineEdit* m_field = nullptr;
    QLabel* m_reason = nullptr;
};

} // namespace zelvor::ui
