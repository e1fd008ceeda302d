/*
 * Slides one widget in and out by a single number, m_progress. setRevealed() picks the target, the
 * animation feeds its steps to setProgress(), and that sets the fade and asks the layout for a new
 * height. The size hints scale the content's height by the progress, and resizeEvent() then puts
 * the content back on the bottom edge. Jumps without animation pass through setProgress() too, so
 * height and fade stay in step.
 */
#include "ui/kit/top_edge_reveal.h"

#include "ui/kit/animation.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

TopEdgeReveal::TopEdgeReveal(QWidget* content, Motion motion, QWidget* parent)
    : QWidget(parent), m_content(content), m_motion(motion),
      m_opacity(new QGraphicsOpacityEffect(this)), m_animation(new QVariantAnimation(this))
{
    m_content->setParent(this);
    m_content->show();
    // Drawn straight while it stands still; through the effect only while it fades.
    m_opacity->setEnabled(false);
    m_content->setGraphicsEffect(m_opacity);
    setSizePolicy(m_content->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setProgress(value.toDouble());
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // The signal also comes after entering, when the widget must stay visible.
        if (!m_revealed) {
            hide();
        }
    });
    hide();
}

void TopEdgeReveal::setRevealed(bool revealed)
{
    if (revealed == m_revealed) {
        return;
    }
    m_revealed = revealed;
    const double target = revealed ? 1.0 : 0.0;
    // The parent is asked because this widget is itself hidden before it enters.
    const QWidget* shownIn = parentWidget();
    const bool onScreen = shownIn != nullptr && shownIn->isVisible();
    if (!Animations::enabled() || !onScreen) {
        // Stopped first, so no later step overwrites the target; stop() emits no finished signal,
        // so visibility is set here too.
        m_animation->stop();
        setProgress(target);
        setVisible(revealed);
        return;
    }
    show();
    // Starting from the present progress lets a turn midway run on smoothly: leaving at 0.4 goes
    // from 0.4 to 0.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    play(*m_animation, MotionScope::currentOr(m_motion));
}

double TopEdgeReveal::contentOpacity() const
{
    return m_opacity->isEnabled() ? m_opacity->opacity() : 1.0;
}

int TopEdgeReveal::contentHeight(int width) const
{
    const int preferred = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                         : m_content->sizeHint().height();
    return std::max(preferred, m_content->minimumSizeHint().height());
}

int TopEdgeReveal::shownHeight(int fullHeight) const
{
    // Rounded up, so content with a height keeps at least one pixel until progress is 0: 41 at 0.5
    // gives 21.
    return int(std::ceil(fullHeight * m_progress));
}

QSize TopEdgeReveal::sizeHint() const
{
    const QSize full = m_content->sizeHint();
    return {full.width(), shownHeight(contentHeight(full.width()))};
}

QSize TopEdgeReveal::minimumSizeHint() const
{
    const QSize least = m_content->minimumSizeHint();
    return {least.width(), shownHeight(least.height())};
}

bool TopEdgeReveal::hasHeightForWidth() const
{
    return m_content->hasHeightForWidth();
}

int TopEdgeReveal::heightForWidth(int width) const
{
    return shownHeight(contentHeight(width));
}

void TopEdgeReveal::setProgress(double progress)
{
    m_progress = std::clamp(progress, 0.0, 1.0);
    const bool fading = m_progress > 0.0 && m_progress < 1.0;
    m_opacity->setOpacity(m_progress);
    m_opacity->setEnabled(fading);
    updateGeometry();
    placeContent();
}

void TopEdgeReveal::placeContent()
{
    // The content keeps its full height and stands on the bottom edge, so that while the room
    // grows it comes down from the top edge.
    const int full = contentHeight(width());
    // With a full height of 40 and room for 10, the top lies at -30 and the lowest 10 pixels show.
    m_content->setGeometry(0, height() - full, width(), full);
}

bool TopEdgeReveal::event(QEvent* event)
{
    // The content asks for another size (a longer message): take it into the column.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeContent();
    }
    return QWidget::event(event);
}

void TopEdgeReveal::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeContent();
}

} // namespace zelvor::ui
