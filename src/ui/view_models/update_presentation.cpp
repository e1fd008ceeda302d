/*
 * Turns the state of the update checker into what the update sheet and the settings block display.
 * For each view, one function copies the checker's state into a plain inputs value, and a second
 * builds the presentation from that value alone, without touching the checker again.
 * updateSheetAction closes the loop for the sheet: it names the call and whether to close, and
 * carries out neither itself.
 */
#include "ui/view_models/update_presentation.h"

#include "desktop/update_checker.h"
#include "ui/view_models/view_format.h"

namespace zelvor::ui {

using namespace Qt::StringLiterals;

UpdateSheetInputs updateSheetInputs(const desktop::UpdateChecker& checker)
{
    return {checker.latestVersion(), checker.requiresMandatoryUpdate()};
}

// The fixed texts are filled in even when their part is hidden, so a view has to go by the shows
// flags and not by whether a text is empty.
UpdateSheetPresentation presentUpdateSheet(const UpdateSheetInputs& inputs)
{
    using namespace update_views;
    UpdateSheetPresentation p;
    p.symbol = QString::fromUtf16(kSheetSymbol);
    p.title = QString::fromUtf16(kSheetTitle);
    p.showsMandatoryNotice = inputs.mandatory;
    p.mandatoryNotice = QString::fromUtf16(kMandatoryNotice);
    p.notesTitle = QString::fromUtf16(kNotesTitle);
    // Without an offer the flags for version and notes keep their defaults, and the sheet still
    // gets its title and buttons.
    if (inputs.offer) {
        p.showsVersion = true;
        p.versionText = u"Version "_s + inputs.offer->version;
        p.showsNotes = true;
        p.notes = inputs.offer->releaseNotes;
    }
    // The order of the rows is the order of display, with the download last and as the only
    // prominent one. A mandatory update offers no way to skip or postpone.
    if (inputs.mandatory) {
        p.buttons = {
            {UpdateSheetButton::quit, u"Quit App"_s, u"Quit the application"_s, false},
            {UpdateSheetButton::download,
             u"Download Required Update"_s,
             u"Open the download page of the required version in your browser"_s,
             true},
        };
    } else {
        p.buttons = {
            {UpdateSheetButton::skipVersion,
             u"Skip This Version"_s,
             u"Do not offer this version again at start-up"_s,
             false},
            {UpdateSheetButton::remindLater,
             u"Remind Me Later"_s,
             u"Close this window; the offer stays in the settings"_s,
             false},
            {UpdateSheetButton::download,
             u"Download Update"_s,
             u"Open the download page of the new version in your browser"_s,
             true},
        };
    }
    p.dismissible = !inputs.mandatory;
    return p;
}

// The mandatory flag matters for the download alone; the other buttons have a fixed result.
UpdateSheetAction updateSheetAction(UpdateSheetButton button, bool mandatory)
{
    using Call = UpdateSheetAction::Call;
    switch (button) {
    case UpdateSheetButton::quit:
        return {Call::quitApplication, false};
    case UpdateSheetButton::skipVersion:
        return {Call::skipVersion, true};
    case UpdateSheetButton::remindLater:
        return {Call::none, true};
    case UpdateSheetButton::download:
        return {Call::downloadUpdate, !mandatory};
    }
    // Reached only by a value outside the enumerators. Having no default case lets compilers warn
    // when a new button is not handled.
    return {};
}

// The current time comes from the caller, so the age of the last check can be worked out later
// without reading a clock.
UpdateBlockInputs updateBlockInputs(const desktop::UpdateChecker& checker, const QDateTime& now)
{
    UpdateBlockInputs in;
    in.installedVersion = checker.installedVersion();
    in.lastChecked = checker.lastChecked();
    in.now = now;
    in.isChecking = checker.isChecking();
    in.updateAvailable = checker.updateAvailable();
    in.offer = checker.latestVersion();
    in.autoCheckOnStartup = checker.autoCheckOnStartup();
    return in;
}

UpdateBlockPresentation presentUpdateBlock(const UpdateBlockInputs& inputs)
{
    using namespace update_views;
    UpdateBlockPresentation p;
    p.symbol = QString::fromUtf16(kBlockSymbol);
    p.title = QString::fromUtf16(kBlockTitle);
    p.currentVersionText = u"Current Version: "_s + inputs.installedVersion;
    // The age is measured between the two times in the inputs: with 300 seconds between them the
    // line reads "Last checked: 5 minutes ago".
    p.lastCheckedText =
        inputs.lastChecked
            ? u"Last checked: "_s + format::elapsedTime(*inputs.lastChecked, inputs.now) + u" ago"_s
            : u"Never checked for updates"_s;
    p.showsProgress = inputs.isChecking;
    p.autoCheckOnStartup = inputs.autoCheckOnStartup;
    p.availabilitySymbol = QString::fromUtf16(kAvailabilitySymbol);
    // Both conditions are needed. The checker may hold a version record without offering it, and
    // the flag alone would leave no version to name.
    if (inputs.updateAvailable && inputs.offer) {
        p.showsAvailability = true;
        p.availabilityText = u"Version "_s + inputs.offer->version + u" is available!"_s;
    }
    return p;
}

} // namespace zelvor::ui
