#include "ui/kit/widget_building.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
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
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

void setProminent(QAbstractButton* button)
{
    // How much deeper than the accent the fill is, in QColor::darker's percent.
    constexpr int kFillDarkening = 125;
    const QPalette& colours = button->palette();
    QPalette prominent = colours;
    prominent.setColor(QPalette::Button,
                       Theme::color(ThemeColor::accent, colours).darker(kFillDarkening));
    prominent.setColor(QPalette::ButtonText, Theme::color(ThemeColor::white, colours));
    button->setPalette(prominent);
}

} // namespace zelvor::ui
