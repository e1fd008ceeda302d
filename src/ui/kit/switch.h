#pragma once

#include <QAbstractButton>

namespace zelvor::ui {

/// An on/off switch: a rounded track in the accent colour when on and grey when off, with a
/// white knob at the side it is set to. It is a checkable button, so a click, the space bar and
/// assistive technology (which sees a check box) toggle it, and `toggled` reports the change.
/// Dimmed while disabled; a ring in the accent colour shows keyboard focus.
///
/// Thread: main.
class Switch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zelvor::ui
