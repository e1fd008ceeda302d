#pragma once

#include "ui/view_models/menu_bar_panel_presentation.h"
#include "ui/view_models/meter_animation.h"

#include <QBrush>
#include <QWidget>

namespace zelvor::ui {

class GlideDriver;

/// One compact level bar of the tray's panel: the channel's letter, a thin track whose fill
/// glides evenly to each new level over 0.05 s on the window's glide clock, and the read-out. The
/// panel reads both bars out as one, so a bar has no accessible name of its own.
///
/// Thread: main.
class CompactMeterBarView final : public QWidget
{
    Q_OBJECT
public:
    explicit CompactMeterBarView(QWidget* parent = nullptr);

    /// The fill's brush (the level gradient, spanning the fill as drawn).
    void setFillBrush(const QBrush& brush);
    void setBar(const CompactMeterBar& bar);
    const CompactMeterBar& bar() const { return m_bar; }
    /// The share of the track the fill covers at this moment of its glide.
    double shownFraction() const { return m_fill.value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF trackRect() const;

    CompactMeterBar m_bar;
    QBrush m_fillBrush;
    AnimatedFraction m_fill;
    GlideDriver* m_glide = nullptr;
};

} // namespace zelvor::ui
