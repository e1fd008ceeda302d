#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/recording_strip_presentation.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::desktop {
class DesktopServices;
} // namespace zelvor::desktop

namespace zelvor::ui {

class ElidedLabel;

/// The recording strip of a running broadcast: the record button (starting or ending the local
/// recording), the shortcut hint, the recording's running time and size while it records, the
/// history button (asking for the recordings window) and the folder button (showing the file
/// being recorded in the file manager, else the recordings folder).
///
/// It follows the controller's recording flag, and reads the recorder's texts again each second
/// while live (on the controller's running-time tick), since the recorder tells nobody of them.
///
/// Thread: main. The controller and the desktop services outlive the view.
class RecordingStripView final : public Card
{
    Q_OBJECT
public:
    RecordingStripView(broadcast::BroadcasterState& state,
                       desktop::DesktopServices& desktop,
                       QWidget* parent = nullptr);

    /// Shows the strip for these inputs (the controller's, at each change).
    void showStrip(const RecordingStripInputs& inputs);
    const RecordingStripPresentation& presentation() const { return m_shown; }

Q_SIGNALS:
    /// The window with this identifier should be shown ("recordings").
    void windowRequested(const QString& identifier);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void showRecordingsFolder();
    void renderColours();

    broadcast::BroadcasterState& m_state;
    desktop::DesktopServices& m_desktop;
    RecordingStripPresentation m_shown;
    QPushButton* m_record;
    ElidedLabel* m_hint;
    QLabel* m_duration;
    QLabel* m_size;
    QToolButton* m_history;
    QToolButton* m_folder;
};

} // namespace zelvor::ui
