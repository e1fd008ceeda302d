#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;

namespace zelvor::ui {

/// A choice of one among a few options shown side by side as joined buttons. Each option is a
/// checkable button, so Tab reaches every one and the space bar chooses it, and assistive
/// technology reads "<accessible name> <option>"; `activated` reports only what the user picks,
/// never a choice set through setCurrentIndex(). The chosen option is filled like a prominent
/// button.
///
/// Thread: main.
class SegmentedPicker final : public QWidget
{
    Q_OBJECT
public:
    /// `accessibleName` names the picker ("Preset", "Codec").
    SegmentedPicker(const QStringList& options,
                    const QString& accessibleName,
                    QWidget* parent = nullptr);

    int count() const;
    int currentIndex() const;
    /// Shows option `index` as chosen; -1 shows none.
    void setCurrentIndex(int index);
    /// The help text of one option.
    void setChoiceToolTip(int index, const QString& toolTip);
    /// The same help text on the picker and every option.
    void setToolTips(const QString& toolTip);
    /// The button of one option (a label's buddy, tests).
    QWidget* choice(int index) const;

Q_SIGNALS:
    void activated(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderColours();

    QButtonGroup* m_group = nullptr;
};

} // namespace zelvor::ui
