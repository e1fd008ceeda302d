#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/metadata_presentation.h"

#include <array>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

/// The "Stream Metadata" card of the main window: title, artist and genre fields and, while a
/// broadcast runs with changes not yet sent, the "Update" button, which sends them and shows
/// "Updated!" for a moment in its place. Return in a field sends them too while live. Text put
/// into the fields from elsewhere (the control API, the now-playing feature) shows as plain text.
///
/// Thread: main. The controller outlives the view.
class MetadataView final : public Card
{
    Q_OBJECT
public:
    /// `scheduler` runs the confirmation's hiding (a single-shot timer when empty).
    explicit MetadataView(broadcast::BroadcasterState& state,
                          MetadataViewModel::Scheduler scheduler = {},
                          QWidget* parent = nullptr);

    const MetadataViewModel& viewModel() const { return m_model; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFieldRow(const MetadataFieldRow& row, std::size_t index);

    void refresh();
    void showTexts();
    void applyColours();
    void fadeConfirmation(bool in);

    MetadataViewModel m_model;
    MetadataPanelPresentation m_shown;

    QLabel* m_titleIcon = nullptr;
    QLabel* m_confirmation = nullptr;
    QGraphicsOpacityEffect* m_confirmationOpacity = nullptr;
    QPropertyAnimation* m_confirmationFade = nullptr;
    QPushButton* m_update = nullptr;
    std::array<QLabel*, 3> m_icons{};
    std::array<QLabel*, 3> m_labels{};
    std::array<QLineEdit*, 3> m_fields{};
};

} // namespace zelvor::ui
