#pragma once

#include "ui/view_models/theme_color.h"

#include <QWidget>

namespace zelvor::ui {

/// A small filled circle in a theme colour: the dot beside a status text, which says the same
/// in words, so the dot has no accessible name of its own.
///
/// Thread: main.
class StatusDot final : public QWidget
{
    Q_OBJECT
public:
    StatusDot(int diameter, ThemeColor colour, QWidget* parent = nullptr);

    void setColour(ThemeColor colour);
    ThemeColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeColor m_colour;
};

} // namespace zelvor::ui
