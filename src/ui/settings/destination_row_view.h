#pragma once

#include "ui/view_models/connection_settings_view_model.h"

#include <QWidget>

class QLabel;

namespace zelvor::ui {

class StatusDot;
class Switch;

/// One destination in the settings' server list: its status dot, its name and its enable switch,
/// on a tinted rounded background while it is the one being edited. A click or the space bar
/// on the row selects it.
///
/// Thread: main.
class DestinationRowView final : public QWidget
{
    Q_OBJECT
public:
    explicit DestinationRowView(QWidget* parent = nullptr);

    void render(const DestinationRow& row);
    const DestinationRow& row() const { return m_row; }

Q_SIGNALS:
    void selected(const QUuid& id);
    void enabledToggled(const QUuid& id, bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DestinationRow m_row;
    StatusDot* m_dot = nullptr;
    QLabel* m_name = nullptr;
    Switch* m_switch = nullptr;
};

} // namespace zelvor::ui
