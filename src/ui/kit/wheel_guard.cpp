#include "ui/kit/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace zelvor::ui {
namespace {

/// A control whose value a wheel steps. Scroll bars are left alone: they scroll what holds
/// them, which is what the wheel is for.
bool isValueControl(const QObject* object)
{
    if (qobject_cast<const QScrollBar*>(object) != nullptr) {
        return false;
    }
    return qobject_cast<const QComboBox*>(object) != nullptr ||
           qobject_cast<const QAbstractSlider*>(object) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

} // namespace

WheelGuard::WheelGuard(QWidget* page) : QObject(page)
{
    watch(page);
}

void WheelGuard::protect(QWidget* page)
{
    if (page->findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
        new WheelGuard(page);
    }
}

void WheelGuard::watch(QWidget* widget)
{
    // Installing the filter again on a widget it already watches keeps one copy.
    widget->installEventFilter(this);
    if (isValueControl(widget)) {
        // Focus comes from a click or the keyboard only.
        if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            widget->setFocusPolicy(Qt::StrongFocus);
        }
        return;
    }
    const auto children = widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // A dialog opened over the page is a window of its own, not part of the page.
        if (!child->isWindow()) {
            watch(child);
        }
    }
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && isValueControl(watched) &&
        !static_cast<QWidget*>(watched)->hasFocus()) {
        // Refused, the wheel goes on to the control's parents and scrolls the page.
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::ChildPolished && !isValueControl(watched)) {
        auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        if (child != nullptr && !child->isWindow()) {
            watch(child);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zelvor::ui
