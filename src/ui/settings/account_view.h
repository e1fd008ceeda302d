#pragma once

#include "ui/view_models/account_presentation.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace zelvor::account {
class AuthManager;
} // namespace zelvor::account

namespace zelvor::ui {

class ElidedLabel;

/// The account panel: the hosted service's sign-in state as one row (symbol, title, detail line)
/// with one button that signs in, retries or signs out. It follows the sign-in manager's state.
///
/// Thread: main. The manager outlives the view.
class AccountView final : public QWidget
{
    Q_OBJECT
public:
    explicit AccountView(account::AuthManager& auth, QWidget* parent = nullptr);

    const AccountPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderColours();
    void buttonPressed();

    account::AuthManager& m_auth;
    AccountPresentation m_shown;
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    /// The subject (selectable) and the signed-out line.
    QLabel* m_detail = nullptr;
    /// The failure message, cut after its line limit.
    ElidedLabel* m_failure = nullptr;
    QPushButton* m_button = nullptr;
};

} // namespace zelvor::ui
