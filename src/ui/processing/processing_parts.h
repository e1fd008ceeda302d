#pragma once

#include "ui/view_models/motion.h"
#include "ui/view_models/theme_color.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QVariantAnimation;

namespace zelvor::ui {

/// A small filled circle in one colour: the gate light and the peak light. A colour change can
/// fade on the animation clock.
///
/// Thread: main.
class StatusLight final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDiameter = 8;

    explicit StatusLight(QWidget* parent = nullptr);

    /// Shows `colour`; with a motion the old colour moves into the new one along it while the
    /// light is visible.
    void setColour(const QColor& colour, std::optional<Motion> fade = std::nullopt);
    QColor colour() const { return m_colour; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    QVariantAnimation* m_fade = nullptr;
};

/// A bar 8 pixels high across its width: a track in the separator colour and, from the right
/// edge, a fill of the given fraction in the given colour.
///
/// Thread: main.
class GainReductionBar final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 8;

    explicit GainReductionBar(QWidget* parent = nullptr);

    void setReading(double fraction, ThemeColor colour);
    double fraction() const { return m_fraction; }
    ThemeColor colour() const { return m_colour; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0.0;
    ThemeColor m_colour = ThemeColor::yellow;
};

} // namespace zelvor::ui
