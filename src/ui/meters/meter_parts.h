#pragma once

#include "ui/meters/gradient_bars.h"
#include "ui/view_models/meter_scale.h"
#include "ui/view_models/theme_color.h"

#include <QBrush>
#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zelvor::ui {

/// How long a meter's glide step after its first may wait for the meter's next reading, whose
/// wake-up then draws it: readings come 15 times a second, about 17 ms after a glide's second
/// step is due, so the step and the reading share one wake-up of the window instead of two. The
/// glide shows the same positions, the later ones at most this much later (about a frame).
inline constexpr std::chrono::milliseconds kMeterStepMayWait{20};

/// A gradient along `orientation` that spans whatever shape it fills, made once and reused for
/// every length of bar (a short bar shows the whole run of colours, as a long one does).
QBrush meterGradient(std::span<const GradientStop> stops, Qt::Orientation orientation);

/// A small fixed-pitch font of `pixelSize` for scale marks and read-outs.
QFont meterFont(int pixelSize, QFont::Weight weight = QFont::Normal);

/// What a meter's part stands on: its card's fill, or the window's background outside a card.
/// The parts that repaint many times a second paint it themselves, so that their card does not
/// repaint with them.
QColor meterBackground(const QWidget& widget);

/// One bar row of a meter: its letter, a track with the reading's bar (and a peak tick or a target
/// mark), and the read-out, all drawn in one paint. It repaints only when something it shows
/// changed, and only where: a bar that moves repaints the track up to its farther end, a tick
/// its old and new places, a new read-out the row. What never moves (the background, the letter
/// and the empty track) is drawn once for each size and palette into a picture that each paint
/// copies, with the bar drawn over the copy in one pass over its pixels (GradientBars). A read-out
/// is laid out once for each text it shows and kept, as is what draws a bar in each brush it has
/// had: a meter comes back to the readings and colours it showed before. Its accessible name and
/// description are the row's label and value.
///
/// Thread: main.
class MeterBarRow final : public QWidget
{
    Q_OBJECT
public:
    /// `readoutWidth`: the read-out column's width.
    MeterBarRow(const QString& letter, double readoutWidth, QWidget* parent = nullptr);

    void setBarBrush(const QBrush& brush);
    /// The bar's share of the track, its read-out and the read-out's colour.
    void setReading(double fraction, const QString& readout, ThemeColor readoutColour);
    /// A thin tick at `fraction` in `colour`; none when absent.
    void setTick(std::optional<double> fraction, ThemeColor colour = ThemeColor::green);
    /// A fixed mark (the target) at `fraction`; none when absent.
    void setTargetMark(std::optional<double> fraction);
    void setAccessibleTexts(const QString& label, const QString& value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRectF trackRect() const;
    /// The part of the track the bar covers at `fraction`, with its edge's anti-aliasing.
    QRect barArea(double fraction) const;
    /// The pixels of a tick at `fraction`.
    QRect tickArea(double fraction) const;
    /// The picture of what never moves, drawn when missing.
    const QImage& background();
    /// The read-out laid out in the row's font, from the ones kept or laid out now.
    const QStaticText& readoutText();

    QImage m_background;
    /// Each frame's picture: the background with the bar drawn over it.
    QImage m_frame;
    /// Draws the bar with its brush.
    const GradientBars* m_bar = nullptr;
    /// What draws a bar in each brush it has had, the latest last (a few: a loudness bar changes
    /// between its colours as the reading crosses its marks).
    std::vector<std::pair<QBrush, std::unique_ptr<GradientBars>>> m_bars;
    /// The read-outs laid out so far, by text; emptied when the font changes, and when full.
    QHash<QString, QStaticText> m_readoutTexts;
    QString m_letter;
    QFont m_letterFont;
    double m_readoutWidth;
    QBrush m_barBrush;
    double m_fraction = 0.0;
    QString m_readout;
    ThemeColor m_readoutColour = ThemeColor::secondaryLabel;
    std::optional<double> m_tick;
    ThemeColor m_tickColour = ThemeColor::green;
    std::optional<double> m_target;
};

/// The row of scale marks under a meter's bars: each mark's number, roughly centred on its place
/// on the bars between the letter and read-out columns.
///
/// Thread: main.
class MeterScaleRow final : public QWidget
{
    Q_OBJECT
public:
    MeterScaleRow(std::span<const ScaleMark> marks,
                  double trailingColumn,
                  QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ScaleMark> m_marks;
    double m_trailingColumn;
    QFont m_regular;
    QFont m_bold;
};

/// A meter card's title: its symbol and text in the headline font.
QWidget* makeMeterTitle(const QString& iconSymbol, const QString& title, QWidget* parent);

} // namespace zelvor::ui
