#pragma once

#include "desktop/version_info.h"
#include "ui/view_models/theme_color.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace zelvor::desktop {
class UpdateChecker;
} // namespace zelvor::desktop

namespace zelvor::ui {

// The update views: the sheet that offers a new version (optional or mandatory) and the
// "Software Updates" block of the settings, with the installed version, the last check, "Check
// Now" and the start-up switch. Both show the update checker's published values and hold no
// state of their own.

namespace update_views {

/// The settings section that holds the block.
inline constexpr char16_t kSectionTitle[] = u"Updates";

inline constexpr char16_t kSheetSymbol[] = u"arrow.down.circle.fill";
inline constexpr char16_t kSheetTitle[] = u"Update Available";
inline constexpr char16_t kMandatoryNotice[] =
    u"A required update must be installed to continue using this app.";
inline constexpr char16_t kNotesTitle[] = u"What's New:";
/// The release notes' area is this high; longer notes scroll inside it.
inline constexpr int kNotesHeight = 150;
/// The sheet's width, the same whichever buttons it shows; its height follows the content.
inline constexpr int kSheetWidth = 450;

inline constexpr char16_t kBlockSymbol[] = u"arrow.triangle.2.circlepath";
inline constexpr char16_t kBlockTitle[] = u"Software Updates";
inline constexpr char16_t kCheckNowText[] = u"Check Now";
inline constexpr char16_t kCheckNowHelp[] = u"Ask the update server for a newer version now";
inline constexpr char16_t kCheckingHelp[] = u"Checking for updates…";
inline constexpr char16_t kAutoCheckText[] = u"Check for updates on startup";
inline constexpr char16_t kAutoCheckHelp[] =
    u"Look for a newer version shortly after the main window opens (at most every 12 hours)";
inline constexpr char16_t kAvailabilitySymbol[] = u"exclamationmark.circle.fill";
inline constexpr char16_t kDownloadText[] = u"Download";
inline constexpr char16_t kDownloadHelp[] =
    u"Open the download page of the new version in your browser";

} // namespace update_views

/// What the sheet shows: the checker's offer and whether it is mandatory.
struct UpdateSheetInputs
{
    /// The feed record of the offered version; nothing once the offer is withdrawn.
    std::optional<desktop::VersionInfo> offer;
    bool mandatory = false;

    friend bool operator==(const UpdateSheetInputs&, const UpdateSheetInputs&) = default;
};

UpdateSheetInputs updateSheetInputs(const desktop::UpdateChecker& checker);

/// The sheet's buttons.
enum class UpdateSheetButton
{
    quit,
    skipVersion,
    remindLater,
    download,
};

struct UpdateSheetButtonRow
{
    UpdateSheetButton button = UpdateSheetButton::download;
    QString text;
    QString help;
    /// The filled button that Return presses; the others are plain bordered buttons.
    bool prominent = false;

    friend bool operator==(const UpdateSheetButtonRow&, const UpdateSheetButtonRow&) = default;
};

struct UpdateSheetPresentation
{
    QString symbol;
    ThemeColor symbolColour = ThemeColor::blue;
    QString title;
    /// The red notice under the title, only for a mandatory update.
    bool showsMandatoryNotice = false;
    QString mandatoryNotice;
    ThemeColor noticeColour = ThemeColor::red;
    /// "Version 1.4.2", while an offer stands.
    bool showsVersion = false;
    QString versionText;
    /// "What's New:" with the release notes as the feed gave them (plain text, never markup).
    bool showsNotes = false;
    QString notesTitle;
    QString notes;
    /// Left to right.
    std::vector<UpdateSheetButtonRow> buttons;
    /// Whether Esc and the window's close button may end the sheet: not for a mandatory update,
    /// which only its buttons end.
    bool dismissible = true;

    friend bool operator==(const UpdateSheetPresentation&,
                           const UpdateSheetPresentation&) = default;
};

UpdateSheetPresentation presentUpdateSheet(const UpdateSheetInputs& inputs);

/// What pressing one of the sheet's buttons does: the checker's operation to call (or quitting
/// the application), and whether the sheet then closes.
struct UpdateSheetAction
{
    enum class Call
    {
        none,
        skipVersion,
        downloadUpdate,
        quitApplication,
    };
    Call call = Call::none;
    bool closesSheet = false;

    friend bool operator==(const UpdateSheetAction&, const UpdateSheetAction&) = default;
};

/// The action of `button` on a sheet whose offer is `mandatory` (as it stands when the button is
/// pressed; neither call changes it): a download closes only an optional offer's sheet, since a
/// mandatory one stays until the application quits.
UpdateSheetAction updateSheetAction(UpdateSheetButton button, bool mandatory);

/// What the "Software Updates" block shows.
struct UpdateBlockInputs
{
    QString installedVersion;
    std::optional<QDateTime> lastChecked;
    /// The time the "Last checked" line counts to.
    QDateTime now;
    bool isChecking = false;
    bool updateAvailable = false;
    std::optional<desktop::VersionInfo> offer;
    bool autoCheckOnStartup = true;

    friend bool operator==(const UpdateBlockInputs&, const UpdateBlockInputs&) = default;
};

UpdateBlockInputs updateBlockInputs(const desktop::UpdateChecker& checker, const QDateTime& now);

struct UpdateBlockPresentation
{
    QString symbol;
    ThemeColor symbolColour = ThemeColor::secondaryLabel;
    QString title;
    /// "Current Version: 1.2.0".
    QString currentVersionText;
    /// "Never checked for updates" or "Last checked: 5 minutes ago", in the secondary colour.
    QString lastCheckedText;
    /// While a check runs a small busy indicator stands where "Check Now" is.
    bool showsProgress = false;
    bool autoCheckOnStartup = true;
    /// The row "Version 1.4 is available!" with "Download", in blue, while an update is offered.
    bool showsAvailability = false;
    QString availabilitySymbol;
    QString availabilityText;
    ThemeColor availabilityColour = ThemeColor::blue;

    friend bool operator==(const UpdateBlockPresentation&,
                           const UpdateBlockPresentation&) = default;
};

UpdateBlockPresentation presentUpdateBlock(const UpdateBlockInputs& inputs);

} // namespace zelvor::ui
