#pragma once

#include "broadcast/stream_summary.h"
#include "ui/view_models/stream_summary_presentation.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace zelvor::desktop {
class DesktopServices;
} // namespace zelvor::desktop

namespace zelvor::ui {

class Card;

/// The content of the sheet that closes a broadcast: a check mark, "Broadcast Complete" and the
/// running time; six figure cards in two columns; "Broadcast to N servers" after several; a
/// button that shows the recording in the file manager when there is one; and "Done", the
/// default button (Return), which asks for the sheet to close. 360 pixels wide.
///
/// It shows the summary it was made with, and the same broadcast's summary again when the
/// controller adds to it (present()); another broadcast's summary gets a view of its own. It
/// calls nothing of the controller.
///
/// Thread: main. The desktop services outlive the view.
class StreamSummaryView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    StreamSummaryView(const broadcast::StreamSummary& summary,
                      desktop::DesktopServices& desktop,
                      QWidget* parent = nullptr);

    const StreamSummaryPresentation& presentation() const { return m_shown; }
    /// Shows the figures and the running time of `summary`: the summary it was made with, with
    /// what was counted since (the audio a connection lost as it closed).
    void present(const broadcast::StreamSummary& summary);

Q_SIGNALS:
    /// "Done" was pressed: whoever shows the sheet closes it.
    void closeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The widgets of one figure card.
    struct FigureWidgets
    {
        Card* card = nullptr;
        QLabel* icon = nullptr;
        QLabel* value = nullptr;
        QLabel* label = nullptr;
    };

    QWidget* makeHeader();
    QWidget* makeFigures();
    QWidget* makeServersLine();
    void renderColours();

    desktop::DesktopServices& m_desktop;
    StreamSummaryPresentation m_shown;
    QLabel* m_headerIcon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_duration = nullptr;
    std::array<FigureWidgets, 6> m_figures;
    QLabel* m_serversIcon = nullptr;
    QLabel* m_serversText = nullptr;
    QPushButton* m_reveal = nullptr;
    QPushButton* m_done = nullptr;
};

} // namespace zelvor::ui
