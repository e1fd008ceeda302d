#pragma once

// Small pieces every view builds with: the view models' text constants as strings, labels that
// never read their text as markup, dividers, rows and columns without margins, symbols beside
// text, a widget's text colour and the prominent button style.

#include <QFont>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QFrame;
class QColor;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace zelvor::ui {

/// One of the view models' text constants as a string.
inline QString text(const char16_t* constant)
{
    return QString::fromUtf16(constant);
}

/// A label in `font` that shows `text` as plain text: text from servers, players or users is
/// never taken as markup.
QLabel* makePlainLabel(const QFont& font, QWidget* parent, const QString& text = {});

/// A thin horizontal line in the palette's separator colour.
QFrame* makeDivider(QWidget* parent);

/// A horizontal row without margins, `spacing` between its items, laid out on `parent`.
QHBoxLayout* makeRow(QWidget* parent, int spacing);

/// A vertical column without margins, `spacing` between its items, laid out on `parent`.
QVBoxLayout* makeColumn(QWidget* parent, int spacing);
/// A label that shows a symbol as tall as a line of `font`; renderSymbol() draws it.
QLabel* makeSymbol(const QFont& font, QWidget* parent);
/// Draws `symbol` in `tint` into a label made by makeSymbol(), a little smaller than the line, as
/// a symbol beside text is.
void renderSymbol(QLabel* label, const QString& symbol, const QColor& tint);
/// Sets the colour `widget` draws `role` in (its text, by default).
void setTextColour(QWidget* widget,
                   const QColor& colour,
                   QPalette::ColorRole role = QPalette::WindowText);

/// The prominent button style: filled with the accent colour, a little deeper than the accent so
/// that its white text stands out from the style's lighter gradient. Call again when the palette
/// changes.
void setProminent(QAbstractButton* button);

} // namespace zelvor::ui
