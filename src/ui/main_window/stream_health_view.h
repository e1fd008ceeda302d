#pragma once

#include "ui/view_models/stream_health_presentation.h"

#include <QList>
#include <QPainterPath>
#include <QWidget>

#include <array>

class QLabel;

namespace zelvor::streaming {
class NetworkMonitor;
class StreamHealthModel;
} // namespace zelvor::streaming

namespace zelvor::ui {

class Card;
class SignalBarsView;
class TierDot;

/// The health panel's bitrate history: the samples of the last minute as a line over a faint
/// area, against the dashed target line and its label, with "-60s", "-30s" and "now" along the
/// bottom. It works out where everything goes only when its size or its data changes, and
/// paints from that.
///
/// Thread: main.
class BitrateChartView final : public QWidget
{
    Q_OBJECT
public:
    explicit BitrateChartView(QWidget* parent = nullptr);

    /// Shows `history` (bits per second, oldest first) against `targetBitrate`; nothing happens
    /// when both are what is shown already.
    void setData(const QList<int>& history, int targetBitrate);
    /// Where everything is drawn at the current size.
    const BitrateChartGeometry& geometry() const { return m_geometry; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void recompute();

    QList<int> m_history;
    int m_targetBitrate = 0;
    // Kept from one second to the next, so that the points and paths reuse their memory.
    BitrateChartGeometry m_geometry;
    QPainterPath m_line;
    QPainterPath m_area;
};

/// The live health panel of a running broadcast: a header with the quality tier's badge, six
/// figures in two columns (bitrate, upload, buffer, dropped frames, uptime, network), the
/// bitrate chart of the last minute and the connection-quality strip with its signal bars. It
/// shows what presentStreamHealth() makes of the health model and the network monitor, and
/// writes to neither.
///
/// Each burst of change signals from the model or the monitor (the controller's one-second tick
/// sends several) leads to one refresh, after the burst, and only the parts whose presentation
/// changed are updated.
///
/// Thread: main. The model and the monitor outlive the view.
class StreamHealthView final : public QWidget
{
    Q_OBJECT
public:
    StreamHealthView(streaming::StreamHealthModel& health,
                     streaming::NetworkMonitor& network,
                     QWidget* parent = nullptr);

    /// What the panel shows now.
    const StreamHealthPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The widgets of one figure of the grid.
    struct MetricWidgets
    {
        Card* card = nullptr;
        QLabel* icon = nullptr;
        QLabel* label = nullptr;
        QLabel* value = nullptr;
    };

    QWidget* makeHeader();
    QWidget* makeMetricsGrid();
    QWidget* makeChart();
    QWidget* makeQualityStrip();

    void scheduleRefresh();
    void refresh();
    /// Colours and symbols, from the presentation shown and the current palette.
    void applyTier();
    void applyColours();
    void renderIcons();
    void renderMetricIcon(std::size_t index);

    streaming::StreamHealthModel& m_health;
    streaming::NetworkMonitor& m_network;
    StreamHealthPresentation m_shown;
    bool m_refreshQueued = false;

    Card* m_card = nullptr;
    QLabel* m_titleIcon = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_badge = nullptr;
    TierDot* m_badgeDot = nullptr;
    QLabel* m_badgeText = nullptr;
    std::array<MetricWidgets, 6> m_metrics;
    QLabel* m_chartTitle = nullptr;
    BitrateChartView* m_chart = nullptr;
    SignalBarsView* m_signalBars = nullptr;
    QLabel* m_qualityTitle = nullptr;
    QLabel* m_qualityText = nullptr;
};

} // namespace zelvor::ui
