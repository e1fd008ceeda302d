#pragma once

// Small pieces every view builds with: labels that never read their text as markup, dividers, a
// row layout without margins, and a widget's text colour.

#include <QFont>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace zelvor::ui {

/// A label in `font` that shows `text` as plain text: text from servers, players or users is
/// never taken as markup.
QLabel* makePlainLabel(const QFont& font, QWidget* parent, const QString& text = {});

/// A thin horizontal line in the palette's separator colour.
QFrame* makeDivider(QWidget* parent);

/// A horizontal row without margins, `spacing` between its items, laid out on `parent`.
QHBoxLayout* makeRow(QWidget* parent, int spacing);

/// Sets the colour `widget` draws `role` in (its text, by default).
void setTextColour(QWidget* widget,
                   const QColor& colour,
                   QPalette::ColorRole role = QPalette::WindowText);

/// The prominent button style: filled with the accent colour, a little deeper than the accent so
/// that its white text stands out from the style's lighter gradient. Call again when the palette
/// changes.
void setProminent(QAbstractButton* button);

} // namespace zelvor::ui
