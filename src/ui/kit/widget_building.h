#pragma once

// Small pieces every view builds with: the view models' text constants as strings, labels that
// never read their text as markup, dividers, rows and columns without margins, symbols beside
// text, a widget's text colour and the prominent and destructive button styles.

#include <QFont>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QFrame;
class QColor;
class QHBoxLayout;
class QLabel;
class QMessageBox;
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

/// Shows `text` and `informative` in `box` as plain text. A message box reads its informative
/// text as markup whenever it looks like some, so a file named "<i>Talk show.caf" would show in
/// italics; file names and words from outside are never markup.
void setPlainTexts(QMessageBox& box, const QString& text, const QString& informative = {});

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
/// Sets the colour `widget` draws `role` in (its text, by default) while it is enabled; disabled,
/// it dims as every disabled widget does. A widget inside an item view sits on the view's base and
/// draws its text in `QPalette::Text` instead.
void setTextColour(QWidget* widget,
                   const QColor& colour,
                   QPalette::ColorRole role = QPalette::WindowText);

/// The prominent button style: filled with the accent colour, deeper than the accent so that its
/// white text stands out from the style's lighter gradient. Call again when the palette changes.
void setProminent(QAbstractButton* button);
/// The destructive button style: white text on red, for a button that removes or deletes.
/// Call again when the palette changes.
void setDestructive(QAbstractButton* button);

} // namespace zelvor::ui
