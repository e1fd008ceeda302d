#pragma once

#include "ui/view_models/source_selector_presentation.h"

#include <QList>
#include <QPalette>
#include <QWidget>

class QPainter;

namespace zelvor::ui {

/// The badges' font: small and bold.
QFont sourceBadgeFont();
/// The width `badges` take side by side, with the gap before each.
int sourceBadgesWidth(const QList<SourceBadge>& badges);
/// Paints `badges` in a row starting at `left`, centred on `centreY`; returns the right edge.
/// On a highlighted row they take the highlighted text's colour, which reads on the highlight.
int paintSourceBadges(QPainter& painter,
                      const QList<SourceBadge>& badges,
                      int left,
                      int centreY,
                      const QPalette& palette,
                      bool onHighlight = false);

/// A row of badges ("ZELVOR", "MIX") after a source's name: capsules tinted in the badge's
/// colour with the text in that colour.
///
/// Thread: main.
class SourceBadgeRow final : public QWidget
{
    Q_OBJECT
public:
    explicit SourceBadgeRow(QList<SourceBadge> badges, QWidget* parent = nullptr);

    const QList<SourceBadge>& badges() const { return m_badges; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<SourceBadge> m_badges;
};

} // namespace zelvor::ui
