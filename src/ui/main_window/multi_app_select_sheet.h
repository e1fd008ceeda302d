#pragma once

#include "model/audio_source.h"
#include "ui/view_models/source_selector_presentation.h"

#include <QDialog>
#include <QList>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace zelvor::ui {
class Switch;
} // namespace zelvor::ui

namespace zelvor::ui {

/// "Select Multiple Apps": one switch per running application; "Create Mix" combines two or more
/// of them into one source, hands it to `onConfirm` and closes. "Cancel" and Escape close without
/// a word; Return presses "Create Mix" once it is enabled. Application names show as plain text.
///
/// Opened window-modal over the main window with open(); it knows nothing of the controller.
///
/// Thread: main.
class MultiAppSelectSheet final : public QDialog
{
    Q_OBJECT
public:
    using ConfirmAction = std::function<void(model::AudioSource composite)>;

    MultiAppSelectSheet(QList<model::AudioSource> availableSources,
                        ConfirmAction onConfirm,
                        QWidget* parent = nullptr);

    const MultiAppSelection& selection() const { return m_selection; }
    /// Switches the rows of `pid` on or off, as a click on one of them does.
    void setApplicationOn(std::int32_t pid, bool on);

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeList();
    void createComposite();
    void refresh();
    void applyColours();

    MultiAppSelection m_selection;
    ConfirmAction m_onConfirm;
    QLabel* m_subtitle = nullptr;
    std::vector<QLabel*> m_icons;   ///< one per row of m_selection, in its order
    std::vector<Switch*> m_toggles; ///< one per row of m_selection, in its order
    QPushButton* m_create = nullptr;
};

} // namespace zelvor::ui
