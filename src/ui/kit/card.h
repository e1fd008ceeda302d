#pragma once

#include "ui/view_models/theme_color.h"

#include <QFrame>

namespace zelvor::ui {

/// A rounded panel that groups controls on a window's background: filled with the control
/// background colour (or another theme colour), with 12-pixel margins round its content.
/// Callers give it a layout of their own.
///
/// Thread: main.
class Card : public QFrame
{
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr, int radius = 8);

    /// The colour it is filled with; controlBackground unless set.
    void setFill(ThemeColor fill);
    ThemeColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_radius;
    ThemeColor m_fill = ThemeColor::controlBackground;
};

} // namespace zelvor::ui
