#pragma once

#include <QMessageBox>
#include <QString>

namespace zelvor::ui {

/// A message box of the house style, for every question and alert of the windows: its text (the
/// question, or what happened) as a headline over the informative text, both plain text, never
/// markup; at least kMinimumWidth wide, so that a short question is not broken over many lines,
/// and wide enough for the desktop's title bar to show its title followed by the application's
/// name; buttons without icons, and the one whose role is destructive filled red, whatever it is
/// called.
///
/// Thread: main.
class MessageBox final : public QMessageBox
{
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 440;

    MessageBox(Icon icon,
               const QString& title,
               const QString& text,
               const QString& informative,
               QWidget* parent = nullptr);

    /// The width the box takes at least: kMinimumWidth, or more for a long title.
    int minimumBoxWidth() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void styleButtons();
    /// Widens the box once the message box has sized itself, which it does each time it is shown
    /// and whenever its layout changes.
    void widen();
};

} // namespace zelvor::ui
