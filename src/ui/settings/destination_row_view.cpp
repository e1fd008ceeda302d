/*
 * Shows one server as a dot, a name and a switch, and turns clicks and keys into signals. render()
 * copies the given row into m_row, and each signal carries that copy's id, so it speaks for the
 * row rendered last. Selecting only emits selected(); the tint appears once a later render()
 * brings a row with isSelected set.
 */
#include "ui/settings/destination_row_view.h"

#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/main_window/status_dot.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>

namespace zelvor::ui {
namespace {

constexpr int kSpacing = 8;
constexpr int kDotDiameter = 8;
constexpr int kVerticalMargin = 2;
/// The selection background reaches this far beyond the row's content on both sides.
constexpr int kBackgroundOverhang = 8;
constexpr qreal kCornerRadius = 4.0;
constexpr qreal kSelectionOpacity = 0.1;

} // namespace

DestinationRowView::DestinationRowView(QWidget* parent) : QWidget(parent)
{
    // Strong focus takes both Tab and clicks; without it the row would get no key presses and
    // keyPressEvent() could not select it.
    setFocusPolicy(Qt::StrongFocus);
    auto* row = makeRow(this, kSpacing);
    row->setContentsMargins(
        kBackgroundOverhang, kVerticalMargin, kBackgroundOverhang, kVerticalMargin);
    m_dot = new StatusDot(kDotDiameter, ThemeColor::grey, this);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_name = makePlainLabel(Theme::font(Theme::FontRole::body), this);
    row->addWidget(m_name, 1);
    m_switch = new Switch(this);
    m_switch->setToolTip(tr("Include this server when broadcasting"));
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(
        m_switch, &Switch::toggled, this, [this](bool on) { Q_EMIT enabledToggled(m_row.id, on); });
}

void DestinationRowView::render(const DestinationRow& row)
{
    // Compared before m_row is overwritten: afterwards both sides would be equal and a changed
    // selection would not ask for a repaint.
    const bool selectionChanged = row.isSelected != m_row.isSelected;
    m_row = row;
    m_dot->setColour(row.statusColour);
    m_name->setText(row.name);
    setAccessibleName(row.name);
    m_switch->setAccessibleName(row.name);
    if (m_switch->isChecked() != row.isEnabled) {
        // A state that comes in through render() must not go out again as enabledToggled, as if
        // the user had flipped the switch.
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(row.isEnabled);
    }
    if (selectionChanged) {
        update();
    }
}

void DestinationRowView::paintEvent(QPaintEvent* /*event*/)
{
    // Focus and selection show independently: focus draws the outline, selection the fill, and a
    // row with neither paints nothing.
    if (!m_row.isSelected && !hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::color(ThemeColor::accent, palette());
    painter.setPen(hasFocus() ? QPen(accent, 1.0) : QPen(Qt::NoPen));
    painter.setBrush(m_row.isSelected ? Theme::withOpacity(accent, kSelectionOpacity)
                                      : QColor(Qt::transparent));
    // The half-pixel inset centres the one-pixel outline on the edge pixels: a row 100 wide is
    // outlined from 0.5 to 99.5, so no half of the line is clipped.
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

void DestinationRowView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT selected(m_row.id);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DestinationRowView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        Q_EMIT selected(m_row.id);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zelvor::ui
