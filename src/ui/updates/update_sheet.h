#pragma once

#include "ui/view_models/update_presentation.h"

#include <QDialog>

#include <functional>
#include <map>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace zelvor::desktop {
class UpdateChecker;
} // namespace zelvor::desktop

namespace zelvor::ui {

/// The sheet that offers a new version: a download symbol, "Update Available", for a mandatory
/// update a red notice, the offered version, its release notes (plain text exactly as the feed
/// gave them, scrolling in a 150-pixel area) and the buttons: "Skip This Version", "Remind Me
/// Later" and "Download Update", or for a mandatory update "Quit App" and "Download Required
/// Update". 450 pixels wide; the height follows the content.
///
/// It follows the checker as long as it is open, except that an optional sheet never turns
/// mandatory in place: UpdateSheetPresenter opens a new sheet for that offer. An optional offer's
/// sheet closes through its buttons, Esc or the window's close button, none of which changes the
/// offer unless the button says so; a mandatory one refuses Esc and the close button, a download
/// leaves it open, and only "Quit App" (quitRequested) ends it.
///
/// Thread: main. The checker outlives the sheet.
class UpdateSheet final : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateSheet(desktop::UpdateChecker& checker, QWidget* parent = nullptr);

    /// Shows the sheet for these inputs (the checker's, at each of its changes).
    void showSheet(const UpdateSheetInputs& inputs);
    const UpdateSheetPresentation& presentation() const { return m_shown; }
    /// The button that does `button`; null when the sheet does not show it.
    QPushButton* button(UpdateSheetButton button) const;

public Q_SLOTS:
    /// Esc and the window's close button: refused while the update is mandatory.
    void reject() override;

Q_SIGNALS:
    /// "Quit App": the application should end (through its normal quit, which stops a live
    /// broadcast first).
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeNotes();
    void refresh();
    void rebuildButtons();
    void fitHeight();
    void press(UpdateSheetButton button);
    void renderColours();

    desktop::UpdateChecker& m_checker;
    UpdateSheetInputs m_inputs;
    UpdateSheetPresentation m_shown;
    bool m_everShown = false;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_version = nullptr;
    QWidget* m_notes = nullptr;
    QLabel* m_notesTitle = nullptr;
    QPlainTextEdit* m_notesText = nullptr;
    QWidget* m_notesDivider = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    std::map<UpdateSheetButton, QPushButton*> m_buttons;
};

} // namespace zelvor::ui
