#pragma once

#include "ui/view_models/motion.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace zelvor::ui {

/// Holds one widget that enters its place in a column by moving in from the top edge while it
/// fades in, and leaves the same way: as it enters, the room it takes in the column grows from
/// nothing to its full height, so what stands below moves down with it. Hidden once it has left.
/// While the window is not on screen, or with animations off, it appears and goes at once.
///
/// Thread: main.
class TopEdgeReveal final : public QWidget
{
    Q_OBJECT
public:
    /// Takes `content` over. `motion` is how it enters and leaves, unless a MotionScope says
    /// otherwise.
    TopEdgeReveal(QWidget* content, Motion motion, QWidget* parent = nullptr);

    /// Lets the content enter (true) or leave (false); nothing when it already does.
    void setRevealed(bool revealed);
    bool isRevealed() const { return m_revealed; }
    /// How far it has come in, from 0 (gone) to 1 (all in).
    double progress() const { return m_progress; }
    /// The opacity the content is drawn with now.
    double contentOpacity() const;

    QWidget* content() const { return m_content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight(int width) const;
    int shownHeight(int fullHeight) const;
    void setProgress(double progress);
    void placeContent();

    QWidget* m_content;
    Motion m_motion;
    QGraphicsOpacityEffect* m_opacity;
    QVariantAnimation* m_animation;
    bool m_revealed = false;
    double m_progress = 0.0;
};

} // namespace zelvor::ui
