#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;

namespace zelvor::ui {

/// A choice of one among a few options shown side by side as joined buttons. Each option is a
/// checkable button, so the keyboard and assistive technology reach every one; `chosen` reports
/// only what the user picks, never a choice set through setCurrentIndex().
///
/// Thread: main.
class SegmentedPicker final : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentedPicker(const QStringList& options, QWidget* parent = nullptr);

    int currentIndex() const;
    /// Shows option `index` as chosen; -1 shows none.
    void setCurrentIndex(int index);

Q_SIGNALS:
    void chosen(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderColours();

    QButtonGroup* m_group = nullptr;
};

} // namespace zelvor::ui
