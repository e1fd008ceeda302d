/*
 * Builds the form that names a preset and keeps it in step with the view model, which holds the
 * name and decides whether it can be saved. Typed text goes to the model, the model's change
 * signal comes back to refresh(), and that updates the field and the Save button. Both ways out
 * tell the model first and then let the base class close the dialog.
 */
#include "ui/processing/save_preset_dialog.h"

#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/view_models/audio_processor_view_model.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {
constexpr int kDialogWidth = 320;
constexpr int kSpacing = 10;
} // namespace

SavePresetDialog::SavePresetDialog(AudioProcessorViewModel& model, QWidget* parent)
    : QDialog(parent), m_model(model)
{
    using namespace processing_panel;
    setWindowTitle(QString::fromUtf16(kSaveDialogTitle));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(kDialogWidth);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(kSpacing);
    auto* title = makePlainLabel(
        Theme::font(Theme::FontRole::headline), this, QString::fromUtf16(kSaveDialogTitle));
    auto* message = makePlainLabel(
        Theme::font(Theme::FontRole::body), this, QString::fromUtf16(kSaveDialogMessage));
    message->setWordWrap(true);
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QString::fromUtf16(kSaveDialogPlaceholder));
    m_name->setAccessibleName(QString::fromUtf16(kSaveDialogPlaceholder));
    m_name->setToolTip(QString::fromUtf16(kSaveDialogMessage));
    message->setBuddy(m_name);

    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(QString::fromUtf16(kSaveDialogSave), QDialogButtonBox::AcceptRole);
    m_save->setDefault(true);
    m_save->setToolTip(QString::fromUtf16(kSaveCurrentHelp));
    QPushButton* cancel =
        buttons->addButton(QString::fromUtf16(kSaveDialogCancel), QDialogButtonBox::RejectRole);
    cancel->setToolTip(QString::fromUtf16(kSaveDialogCancel));

    column->addWidget(title);
    column->addWidget(message);
    column->addWidget(m_name);
    column->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &SavePresetDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SavePresetDialog::reject);
    // textEdited fires for the user's edits but not for setText(), so the text that refresh()
    // writes into the field is not sent back to the model as a new edit.
    connect(m_name, &QLineEdit::textEdited, &m_model, &AudioProcessorViewModel::setNewPresetName);
    connect(
        &m_model, &AudioProcessorViewModel::newPresetNameChanged, this, &SavePresetDialog::refresh);
    // The model may already hold a name, and no signal has announced it to this dialog, so the
    // first state is fetched by hand.
    refresh();
}

void SavePresetDialog::accept()
{
    // Return in the field comes here too: a blank name saves nothing and keeps the dialog.
    if (!m_model.canSavePreset()) {
        return;
    }
    m_model.saveCurrentAsPreset();
    QDialog::accept();
}

void SavePresetDialog::reject()
{
    m_model.cancelSaving();
    QDialog::reject();
}

void SavePresetDialog::refresh()
{
    // setText() moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise typing in the middle of a name would throw the cursor out of place.
    if (m_name->text() != m_model.newPresetName()) {
        m_name->setText(m_model.newPresetName());
    }
    m_save->setEnabled(m_model.canSavePreset());
}

} // namespace zelvor::ui
