#pragma once

#include "ui/kit/card.h"
#include "ui/main_window/multi_app_select_sheet.h"
#include "ui/view_models/source_selector_presentation.h"

#include <QPointer>

class QComboBox;
class QLabel;
class QToolButton;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class ElidedLabel;
class StatusDot;

/// The "Audio Source" card of the main window: the picker of what is captured (with each
/// source's symbol and badges), a preview of the chosen source, a refresh of the list, the button
/// that opens "Select Multiple Apps" to combine applications into a mix, and a line telling what
/// the chosen source is. The picker and the buttons are locked while a broadcast runs. Names and
/// paths from other programs show as plain text.
///
/// Thread: main. The controller outlives the view.
class SourceSelectorView final : public Card
{
    Q_OBJECT
public:
    explicit SourceSelectorView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);

    const SourceSelectorPresentation& presentation() const { return m_shown; }
    /// Opens "Select Multiple Apps" over the window, as the multi-application button does; a
    /// confirmed mix is selected and listed.
    void openMultiAppSheet();
    /// The open sheet, while one is open.
    MultiAppSelectSheet* multiAppSheet() const { return m_sheet; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeChoiceRow();
    QWidget* makeDetailRow();

    void refresh();
    void fillPicker();
    void applyColours();
    void choose(int entry);

    broadcast::BroadcasterState& m_state;
    SourceSelectorPresentation m_shown;

    QLabel* m_titleIcon = nullptr;
    QToolButton* m_multiApp = nullptr;
    QToolButton* m_refresh = nullptr;
    QComboBox* m_picker = nullptr;
    QToolButton* m_preview = nullptr;
    QWidget* m_detailRow = nullptr;
    StatusDot* m_dot = nullptr;
    ElidedLabel* m_detail = nullptr;
    QPointer<MultiAppSelectSheet> m_sheet;
};

} // namespace zelvor::ui
