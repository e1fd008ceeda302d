/*
 * Turns RMS and peak levels into the rows of the level card, and places bars, ticks and marks for
 * a given width. A painter calls presentLevelMeter() for each reading, hands each channel to
 * LevelChannelMotion::follow(), then calls advance() as time passes and draws the fractions it
 * returns.
 */
#include "ui/view_models/level_meter_presentation.h"

#include "ui/view_models/view_format.h"

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

// A peak this close to the start is not worth a tick.
constexpr double kPeakTickThreshold = 0.01;
constexpr float kReadoutRedAboveDb = -3.0F;
// The marks must line up with the bars, so the scale leaves out the same columns: 14 + 6 = 20
// before the track and 44 + 6 = 50 after it.
constexpr double kScaleLeadingColumn = kLevelLetterWidth + kLevelRowSpacing;
constexpr double kScaleTrailingColumn = kLevelReadoutWidth + kLevelRowSpacing;

void presentChannel(const QString& letter,
                    const QString& accessibleLabel,
                    float rms,
                    float peak,
                    LevelChannelPresentation& out)
{
    out.letter = letter;
    out.barFraction = meterFraction(rms, kLevelMinDb, kLevelMaxDb);
    out.peakFraction = meterFraction(peak, kLevelMinDb, kLevelMaxDb);
    out.showsPeak = out.peakFraction > kPeakTickThreshold;
    out.peakColour = levelPeakColour(out.peakFraction);
    out.readout = format::levelReadout(rms, kLevelMinDb);
    out.readoutColour = rms > kReadoutRedAboveDb ? ThemeColor::red : ThemeColor::secondaryLabel;
    out.accessibleLabel = accessibleLabel;
    out.accessibleValue = out.readout + u" dBFS, peak "_s + format::levelReadout(peak, kLevelMinDb);
}

} // namespace

const LevelMeterCard& levelMeterCard()
{
    // Built on the first call and shared by reference from then on.
    static const LevelMeterCard card = [] {
        LevelMeterCard c{u"Levels"_s, u"waveform.badge.mic"_s, {}};
        constexpr std::array<int, 7> kMarks{-48, -36, -24, -12, -6, -3, 0};
        for (std::size_t i = 0; i < kMarks.size(); ++i) {
            const int db = kMarks[i];
            c.scaleMarks[i] = {
                db, QString::number(db), meterFraction(float(db), kLevelMinDb, kLevelMaxDb), false};
        }
        return c;
    }();
    return card;
}

void presentLevelMeter(const LevelMeterInputs& in, LevelMeterPresentation& out)
{
    // Kept between calls so that a frame only shares these strings instead of making them again.
    static const QString kLeft = u"L"_s;
    static const QString kRight = u"R"_s;
    static const QString kLeftLabel = u"Left channel level"_s;
    static const QString kRightLabel = u"Right channel level"_s;
    presentChannel(kLeft, kLeftLabel, in.leftRms, in.peakLeft, out.channels[0]);
    presentChannel(kRight, kRightLabel, in.rightRms, in.peakRight, out.channels[1]);
}

LevelMeterPresentation presentLevelMeter(const LevelMeterInputs& in)
{
    LevelMeterPresentation out;
    presentLevelMeter(in, out);
    return out;
}

ThemeColor levelPeakColour(double peakFraction)
{
    // The highest limit is tested first, and the limits themselves belong to the lower colour:
    // 0.95 is orange, 0.8 is green.
    if (peakFraction > 0.95) {
        return ThemeColor::red;
    }
    if (peakFraction > 0.8) {
        return ThemeColor::orange;
    }
    return ThemeColor::green;
}

double levelBarWidth(double barFraction, double trackWidth)
{
    return std::max(0.0, trackWidth * barFraction);
}

double levelPeakTickX(double peakFraction, double trackWidth)
{
    // Half the tick's width is 1, so a fraction of 0.5 on a track of 200 gives 99, while 0 would
    // give -1 and is held at 0.
    return std::max(0.0, trackWidth * peakFraction - kLevelPeakTickWidth / 2);
}

double levelScaleMarkX(double fraction, double rowWidth)
{
    return scaleMarkX(fraction, rowWidth, kScaleLeadingColumn, kScaleTrailingColumn);
}

void LevelChannelMotion::follow(const LevelChannelPresentation& channel)
{
    m_bar.setTarget(channel.barFraction);
    // Gliding needs the tick visible in both this reading and the last one.
    if (channel.showsPeak && m_peakShown) {
        m_peak.setTarget(channel.peakFraction);
    } else {
        m_peak.jumpTo(channel.peakFraction);
    }
    // Updated last, because the test above needs the previous reading's value.
    m_peakShown = channel.showsPeak;
}

void LevelChannelMotion::advance(double seconds)
{
    m_bar.advance(seconds);
    m_peak.advance(seconds);
}

} // namespace zelvor::ui
