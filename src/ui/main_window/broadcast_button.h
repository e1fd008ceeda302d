#pragma once

#include "ui/view_models/stream_control_presentation.h"

#include <QAbstractButton>

namespace zelvor::ui {

/// The start/stop button: a symbol and a title in white on a rounded fill, with the key that does
/// the same in small print in its bottom-right corner (when the presentation names one). Space
/// and Return press it when it has the focus; while disabled the whole button is dimmed.
///
/// Thread: main.
class BroadcastButton final : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Size
    {
        /// The main window's stream control.
        large,
        /// The tray's panel.
        compact,
    };

    explicit BroadcastButton(Size size = Size::large, QWidget* parent = nullptr);

    void setPresentation(const BroadcastButtonPresentation& button);
    const BroadcastButtonPresentation& presentation() const { return m_button; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// The measures of one size.
    struct Metrics
    {
        QFont title;
        int symbolSize = 0;
        int paddingX = 0;
        int paddingY = 0;
        int spacing = 0;
        qreal radius = 0.0;
        /// How far inside the edge the focus ring runs, and its width.
        qreal focusInset = 0.0;
        qreal focusWidth = 0.0;
    };
    Metrics metrics() const;

    Size m_size;
    BroadcastButtonPresentation m_button;
};

} // namespace zelvor::ui
