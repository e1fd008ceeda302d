#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace zelvor::ui {

class AudioProcessorViewModel;

/// "Save Preset": asks for a name and saves the panel's current settings under it. "Save" stays
/// disabled while the name is blank (spaces and tabs only); "Cancel" and Escape drop the name.
/// Window-modal over the settings window; it deletes itself once closed.
///
/// Thread: main. The view model outlives the dialog.
class SavePresetDialog final : public QDialog
{
    Q_OBJECT
public:
    SavePresetDialog(AudioProcessorViewModel& model, QWidget* parent);

    QLineEdit* nameField() const { return m_name; }
    QPushButton* saveButton() const { return m_save; }

    void accept() override;
    void reject() override;

private:
    void refresh();

    AudioProcessorViewModel& m_model;
    QLineEdit* m_name = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace zelvor::ui
