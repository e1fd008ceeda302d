#pragma once

#include "ui/kit/settings_page.h"
#include "ui/view_models/connection_settings_view_model.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zelvor::account {
class AuthManager;
} // namespace zelvor::account

namespace zelvor::ui {

class DestinationRowView;
class FieldReason;
class SegmentedPicker;
class Switch;

/// The settings' "Connection" tab: the account, the list of servers with their enable switches,
/// the editor of the selected server (details, quality, encoding, the connection test), the
/// behaviour switches, the update and report sections the application hands in, and "Save",
/// each section a title over a card as on every settings tab. Everything it shows comes from its
/// view model; every edit goes to it. A refused field comes into view with its reason and takes
/// the keyboard.
///
/// Thread: main. The controller, the settings and the sign-in manager outlive the view.
class ConnectionSettingsView final : public QWidget
{
    Q_OBJECT
public:
    ConnectionSettingsView(broadcast::BroadcasterState& state,
                           common::SettingsStore& settings,
                           account::AuthManager& auth,
                           ServerConnectionTest::Options testOptions = {},
                           QWidget* parent = nullptr);

    /// The "Updates" and "Diagnostics" sections' content; the view takes it over. Without one,
    /// the section is not shown.
    void setUpdatesSection(QWidget* content);
    void setDiagnosticsSection(QWidget* content);

    ConnectionSettingsViewModel& model() { return *m_model; }
    /// The removal question while it is open.
    QMessageBox* removalConfirmation() const { return m_confirmation; }

Q_SIGNALS:
    /// "Save" was pressed: the window that shows the tab closes.
    void closeRequested();
    void keepInMenuBarChanged(bool keep);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeAccountSection(account::AuthManager& auth);
    QWidget* makeServersSection();
    QWidget* makeDetailsSection();
    QWidget* makeQualitySection();
    QWidget* makeEncodingSection();
    QWidget* makeTestSection();
    QWidget* makeBehaviourSection();
    QWidget* makeSaveRow();
    static void embed(const SettingsSection& section, QWidget* content);

    void render();
    void renderRows(const ConnectionSettingsPresentation& shown);
    void renderFields();
    /// The colours that follow the palette.
    void renderColours();
    /// The test result's symbol and text in the result's colour.
    void renderTestResultColours();
    void askToRemove();
    /// Scrolls the page that holds the tab, if one does, until the refused field and its reason
    /// are in view, and gives the field the keyboard: the press that was refused may stand far
    /// below it.
    void bringRefusedFieldToUser(connection_settings::DetailsField field);

    ConnectionSettingsViewModel* m_model = nullptr;
    ConnectionSettingsPresentation m_shown;

    QPushButton* m_hostedAdd = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    std::vector<DestinationRowView*> m_rows;
    QPushButton* m_addServer = nullptr;
    QPushButton* m_remove = nullptr;
    QPointer<QMessageBox> m_confirmation;

    QWidget* m_details = nullptr;
    QFormLayout* m_detailsForm = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_server = nullptr;
    FieldReason* m_serverReason = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_mountpoint = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_streamKey = nullptr;
    QLabel* m_keyProvided = nullptr;
    QLineEdit* m_apiBase = nullptr;
    Switch* m_useTLS = nullptr;

    QWidget* m_quality = nullptr;
    SegmentedPicker* m_preset = nullptr;
    QLabel* m_presetDescription = nullptr;

    QWidget* m_encoding = nullptr;
    SegmentedPicker* m_codec = nullptr;
    QComboBox* m_bitrate = nullptr;
    QLabel* m_codecDescription = nullptr;

    QWidget* m_test = nullptr;
    QPushButton* m_testButton = nullptr;
    QProgressBar* m_testProgress = nullptr;
    QLabel* m_resultIcon = nullptr;
    QLabel* m_resultText = nullptr;

    Switch* m_keepInMenuBar = nullptr;
    Switch* m_adaptiveBitrate = nullptr;
    std::vector<QLabel*> m_notes;

    SettingsSection m_updates;
    SettingsSection m_diagnostics;
    QPushButton* m_save = nullptr;
};

} // namespace zelvor::ui
