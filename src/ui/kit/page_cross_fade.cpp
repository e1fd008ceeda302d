/*
 * Switches a stacked widget to another page and hides the jump by laying a grabbed picture of the
 * old page over the stack and driving its opacity from 1 to 0. The picture is a child of the stack
 * and owns its opacity effect and animation, so deleting the picture ends the whole fade.
 */
#include "ui/kit/page_cross_fade.h"

#include "ui/kit/animation.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QStackedWidget>
#include <QVariantAnimation>

namespace zelvor::ui {

void showPage(QStackedWidget& pages, int index, std::optional<Motion> motion)
{
    if (index == pages.currentIndex()) {
        return;
    }
    const QString name = QString::fromLatin1(kPageCrossFadeName);
    // Stops a fade still running before a new one starts; when none is, this deletes null, which
    // does nothing.
    delete pages.findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    QWidget* before = pages.currentWidget();
    if (!motion || !Animations::enabled() || !pages.isVisible() || before == nullptr) {
        pages.setCurrentIndex(index);
        return;
    }
    // A picture, so the page before can fade without being laid out over the new one.
    auto* picture = new QLabel(&pages);
    picture->setObjectName(name);
    picture->setPixmap(before->grab());
    picture->setGeometry(before->geometry());
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(opacity);
    pages.setCurrentIndex(index);
    // A child added to a visible parent stays hidden until shown, and raising it after the switch
    // keeps it above the new page.
    picture->show();
    picture->raise();

    auto* fade = new QVariantAnimation(picture);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QVariantAnimation::valueChanged, opacity, [opacity](const QVariant& v) {
        opacity->setOpacity(v.toDouble());
    });
    QObject::connect(fade, &QVariantAnimation::finished, picture, &QObject::deleteLater);
    play(*fade, *motion);
}

} // namespace zelvor::ui
