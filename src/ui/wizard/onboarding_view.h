#pragma once

#include "ui/view_models/onboarding_view_model.h"

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::common {
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::ui {

class BannerView;
class ElidedLabel;
class FieldReason;
class SegmentedPicker;
class StepDots;
class TopEdgeReveal;

/// The first-run setup wizard, a window-modal sheet of 520 × 480 over the main window (reaching
/// past that window on both sides when the window is narrower): the welcome, the server connection
/// with its test, the audio source with a level meter, and the stream quality, under a footer with
/// "Skip Setup", one dot per step, "Back" and "Get Started", "Next" or "Finish" (the default
/// button, so Return moves on). "Finish" and "Skip Setup" close it; Esc does not, since the wizard
/// has no cancel. A problem the application reports meanwhile (a keyring that does not answer)
/// comes in as the main window's banner, which the wizard covers, below the steps: it takes its
/// room from their foot and covers none of their fields.
///
/// Thread: main. The controller and the settings outlive the view.
class OnboardingView final : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 480;

    OnboardingView(broadcast::BroadcasterState& state,
                   common::SettingsStore& settings,
                   QWidget* parent = nullptr,
                   ServerConnectionTest::Options testOptions = {});

    OnboardingViewModel& model() { return *m_model; }
    /// The error banner's place below the steps.
    TopEdgeReveal* errorBanner() const { return m_errorPlace; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeWelcomeStep();
    QWidget* makeServerStep();
    QWidget* makeSourceStep(broadcast::BroadcasterState& state);
    QWidget* makeQualityStep();
    QWidget* makeFooter();
    TopEdgeReveal* makeErrorBanner();
    QLineEdit* makeField(const char16_t* placeholder, const QString& text, QWidget* parent);

    void render();
    void renderSources(const OnboardingPresentation& shown);
    void renderColours();
    /// The step just shown takes the keyboard focus where its work starts.
    void focusStep(OnboardingStep step);

    OnboardingViewModel* m_model = nullptr;
    OnboardingPresentation m_shown;
    bool m_rendered = false;
    QStackedWidget* m_steps = nullptr;

    // Welcome.
    QLabel* m_avatar = nullptr;
    QLabel* m_welcomeSubtitle = nullptr;
    QLabel* m_welcomeBody = nullptr;

    // Server.
    QLineEdit* m_server = nullptr;
    FieldReason* m_serverReason = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_mountpoint = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_streamKey = nullptr;
    QPushButton* m_testButton = nullptr;
    QProgressBar* m_testProgress = nullptr;
    QLabel* m_resultIcon = nullptr;
    ElidedLabel* m_resultText = nullptr;
    QPushButton* m_skipServer = nullptr;

    // Audio source.
    QLabel* m_sourceIcon = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_sourceExplanation = nullptr;
    QListWidget* m_sources = nullptr;
    QList<model::AudioSource> m_listedSources;
    /// Each row's check mark, shown on the chosen source's row.
    QList<QLabel*> m_rowChecks;

    // Quality.
    QLabel* m_qualityIcon = nullptr;
    QLabel* m_qualityExplanation = nullptr;
    SegmentedPicker* m_presets = nullptr;
    QList<QLabel*> m_detailLabels;
    QLabel* m_bitrate = nullptr;
    QLabel* m_upload = nullptr;
    QLabel* m_presetDescription = nullptr;

    // The controller's problems.
    BannerView* m_errorBannerView = nullptr;
    TopEdgeReveal* m_errorPlace = nullptr;

    // Footer.
    QPushButton* m_skipSetup = nullptr;
    StepDots* m_dots = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
};

} // namespace zelvor::ui
