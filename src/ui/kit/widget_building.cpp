#include "ui/kit/widget_building.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {

QLabel* makePlainLabel(const QFont& font, QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void setPlainTexts(QMessageBox& box, const QString& text, const QString& informative)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative);
    // The box has no format setting for its informative text; its label is found by the name
    // the box gives it.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
}

QFrame* makeDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QHBoxLayout* makeRow(QWidget* parent, int spacing)
{
    auto* row = new QHBoxLayout(parent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

QVBoxLayout* makeColumn(QWidget* parent, int spacing)
{
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QLabel* makeSymbol(const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const int size = QFontMetrics(font).height();
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void renderSymbol(QLabel* label, const QString& symbol, const QColor& tint)
{
    const int size = std::max(1, label->height() * 4 / 5);
    label->setPixmap(IconProvider::pixmap(symbol, {size, size}, tint, label->devicePixelRatioF()));
}

void setTextColour(QWidget* widget, const QColor& colour, QPalette::ColorRole role)
{
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, role, colour);
    }
    widget->setPalette(palette);
}

namespace {

/// The palette of an enabled button, whatever state `button` is in now: a button styled while
/// disabled takes the accent, not the greyed one.
QPalette enabledColours(const QAbstractButton* button)
{
    QPalette colours = button->palette();
    colours.setCurrentColorGroup(QPalette::Active);
    return colours;
}

/// White text on `fill` while the button is enabled; disabled, it looks as every disabled button.
void fillButton(QAbstractButton* button, const QColor& fill)
{
    QPalette filled = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        filled.setColor(group, QPalette::Button, fill);
        filled.setColor(group, QPalette::ButtonText, Theme::color(ThemeColor::white, filled));
    }
    button->setPalette(filled);
}

} // namespace

void setProminent(QAbstractButton* button)
{
    fillButton(button, Theme::prominentFill(enabledColours(button)));
}

void setDestructive(QAbstractButton* button)
{
    fillButton(button, Theme::destructiveFill(enabledColours(button)));
}

} // namespace zelvor::ui
