#pragma once

#include <QString>

class QFormLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

// The settings window's tabs share one structure: a column inset from the window's edges, with
// sections down it; each section a title over a card; in a card, labelled rows whose labels
// stand in one column across the whole tab, and notes and buttons under them.

namespace zelvor::ui {

class Card;

/// One section of a settings tab: its title over its card.
struct SettingsSection
{
    /// The section as a whole, for the tab's column (and to show or hide it).
    QWidget* widget = nullptr;
    /// None for a section without a title.
    QLabel* title = nullptr;
    Card* card = nullptr;
    /// The card's column, for the caller to fill.
    QVBoxLayout* content = nullptr;
};

/// Lays `page` out as a settings tab: a column with the tabs' margins and the space between
/// sections. Returns the column.
QVBoxLayout* makeSettingsPage(QWidget* page);

/// A section titled `title` (no title when empty) over an empty card, made in `parent`.
SettingsSection makeSettingsSection(const QString& title, QWidget* parent);

/// A section titled `title` for content that arrives later (see placeInSection()): the title
/// over an empty holder.
SettingsSection makeSettingsSlot(const QString& title, QWidget* parent);
/// Puts `content` under the title of a section made by makeSettingsSlot(), in place of what was
/// there: on a card of its own unless it is a card itself, so that no card stands in another.
void placeInSection(const SettingsSection& section, QWidget* content);

/// A form of labelled rows in a card's column: labels on the left, fields growing to the
/// card's width.
QFormLayout* addSettingsForm(QVBoxLayout* content);

/// A row of a card for a switch: its label on the left, taking the row's room, and `control`
/// on the right, as the processing stages' switches stand. The label takes the control's help.
QWidget* addSwitchRow(QVBoxLayout* content, const QString& label, QWidget* control);

/// Gives every form's labels under `page` the width of the widest of them, so that the tab's
/// rows line up in one label column from card to card.
void alignLabelColumns(QWidget* page);

/// Colours the section titles under `page` in the palette's secondary text colour; again when
/// the palette changes.
void colourSectionTitles(QWidget* page);

} // namespace zelvor::ui
