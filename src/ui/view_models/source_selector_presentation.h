#pragma once

#include "model/audio_source.h"
#include "ui/view_models/theme_color.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

// The "Audio Source" card: what is captured (all system audio, one application, a mix of
// applications, or the selected file), a preview of it, a refresh of the list and the sheet that
// combines applications into a mix. Everything that would change the source, its list or the
// preview is locked while a broadcast runs.

namespace source_selector {

inline constexpr char16_t kTitle[] = u"Audio Source";
inline constexpr char16_t kTitleSymbol[] = u"waveform";

inline constexpr char16_t kMultiAppSymbol[] = u"plus.square.on.square";
inline constexpr char16_t kMultiAppHelp[] = u"Select multiple apps for combined audio capture";
inline constexpr char16_t kMultiAppHelpLive[] = u"Cannot change source while broadcasting";
inline constexpr char16_t kMultiAppAccessibleName[] = u"Select multiple apps";

inline constexpr char16_t kRefreshSymbol[] = u"arrow.clockwise";
inline constexpr char16_t kRefreshHelp[] = u"Refresh audio sources (Ctrl+R)";
inline constexpr char16_t kRefreshAccessibleName[] = u"Refresh audio sources";

inline constexpr char16_t kPickerTitle[] = u"Source";
inline constexpr char16_t kPickerHelp[] = u"Choose which audio to capture and broadcast";

inline constexpr char16_t kPlaySymbol[] = u"play.fill";
inline constexpr char16_t kStopSymbol[] = u"stop.fill";
inline constexpr char16_t kPreviewHelp[] = u"Preview audio source";
inline constexpr char16_t kStopPreviewHelp[] = u"Stop audio preview";
inline constexpr char16_t kPreviewAccessibleName[] = u"Preview audio";
inline constexpr char16_t kStopPreviewAccessibleName[] = u"Stop preview";

inline constexpr char16_t kSystemWideDetail[] = u"Captures all audio output from the system";

inline constexpr char16_t kFileSymbol[] = u"doc.richtext.fill";
inline constexpr char16_t kSystemWideSymbol[] = u"macbook.and.iphone";
inline constexpr char16_t kCompositeSymbol[] = u"square.stack.3d.up";
inline constexpr char16_t kFamilySymbol[] = u"wand.and.stars";
inline constexpr char16_t kApplicationSymbol[] = u"app";

/// Size of the status dot before the detail line.
inline constexpr int kStatusDotDiameter = 6;

} // namespace source_selector

/// The small capsules after a source's name; a source may carry both, in this order.
enum class SourceBadge
{
    /// One of our own family's applications.
    zelvor,
    /// A mix of several applications.
    mix,
};

QString badgeText(SourceBadge badge);
ThemeColor badgeColour(SourceBadge badge);

/// Whether the source is one of our own family's applications.
bool isFamilyApplication(const model::AudioSource& source);
/// The symbol of a source: file, system-wide, mix, family application, other application, the
/// first kind that fits.
QString sourceSymbol(const model::AudioSource& source);
/// The colour of a source's symbol: orange for a file, the accent for system audio, purple for a
/// family application, secondary for the rest (a mix included).
ThemeColor sourceColour(const model::AudioSource& source);
QList<SourceBadge> sourceBadges(const model::AudioSource& source);
/// The line under the picker telling what the selected source is.
QString sourceDetail(const model::AudioSource& source);

/// One entry of the picker.
struct SourceEntry
{
    model::AudioSource source;
    QString symbol;
    ThemeColor colour = ThemeColor::secondaryLabel;
    /// The source's name as its program gave it: plain text.
    QString name;
    QList<SourceBadge> badges;
};

struct SourceSelectorInputs
{
    QList<model::AudioSource> availableSources;
    std::optional<model::AudioSource> selectedSource;
    bool isStreaming = false;
    bool isPreviewing = false;
};

struct SourceSelectorPresentation
{
    /// The picker's entries: the available sources in their order, then the selected file when
    /// the list does not hold it.
    QList<SourceEntry> entries;
    /// The entry equal to the selection; none when nothing is selected or the list lost it.
    std::optional<int> selectedEntry;

    /// The picker, the refresh button and the multi-application button.
    bool sourceControlsEnabled = true;
    QString multiAppHelp;
    /// The multi-application sheet may be open. Not while a broadcast runs: no mix can be made
    /// then, so a sheet opened before closes.
    bool allowsMixSheet = true;

    bool previewEnabled = false;
    QString previewSymbol;
    ThemeColor previewColour = ThemeColor::accent;
    QString previewHelp;
    QString previewAccessibleName;

    bool showDetail = false;
    QString detail;
    /// Green while live, otherwise dimmed.
    ThemeColor statusDotColour = ThemeColor::tertiaryLabel;
};

SourceSelectorPresentation presentSourceSelector(const SourceSelectorInputs& inputs);
SourceSelectorInputs sourceSelectorInputs(const broadcast::BroadcasterState& state);

/// What the multi-application sheet is offered: every available source but system audio.
QList<model::AudioSource> multiAppCandidates(const QList<model::AudioSource>& availableSources);

/// Takes a mix made in the sheet: selects it, then lists it unless an equal source is listed.
void applyConfirmedComposite(broadcast::BroadcasterState& state, model::AudioSource composite);

// ---- The multi-application sheet -------------------------------------------------------------

namespace multi_app_sheet {

inline constexpr char16_t kTitle[] = u"Select Multiple Apps";
inline constexpr char16_t kSubtitle[] = u"Choose apps to combine into a single audio source.";
inline constexpr char16_t kCancelText[] = u"Cancel";
inline constexpr char16_t kCancelHelp[] = u"Close without creating a source";
inline constexpr char16_t kCreateText[] = u"Create Mix";
inline constexpr char16_t kCreateHelp[] = u"Combine the chosen apps into one audio source";
inline constexpr char16_t kCreateHelpTooFew[] = u"Choose at least two apps to combine";
/// Between the names of a mix's applications.
inline constexpr char16_t kNameSeparator[] = u" + ";
inline constexpr int kMinimumApplications = 2;
inline constexpr int kWidth = 380;
inline constexpr int kHeight = 400;
inline constexpr int kListMinimumHeight = 200;

} // namespace multi_app_sheet

/// Whether a source can go into a mix: a running application with a process id. System audio,
/// files and mixes cannot (a mix inside a mix would nest its applications and repeat its name).
bool isMixableApplication(const model::AudioSource& source);

/// One row of the sheet.
struct MultiAppRow
{
    std::int32_t pid = 0;
    /// The application's name as it gave it: plain text.
    QString name;
    QString symbol;
    ThemeColor colour = ThemeColor::secondaryLabel;
    bool showZelvorBadge = false;
};

/// The sheet without its widgets: the offered sources, the rows, and which process ids are
/// switched on. Rows are keyed by process id, so rows sharing one switch on and off together
/// and count once.
class MultiAppSelection
{
public:
    explicit MultiAppSelection(QList<model::AudioSource> candidates);

    /// One row per mixable candidate, in the candidates' order.
    const QList<MultiAppRow>& rows() const { return m_rows; }
    bool isOn(std::int32_t pid) const { return m_selectedPIDs.contains(pid); }
    void setOn(std::int32_t pid, bool on);
    int selectedCount() const { return static_cast<int>(m_selectedPIDs.size()); }
    /// "Create Mix" works from two applications on.
    bool canCreate() const { return selectedCount() >= multi_app_sheet::kMinimumApplications; }
    /// The help text of "Create Mix": what it does, or why it does nothing yet.
    QString createHelp() const;
    /// The mix of the switched-on rows in list order (not the order they were switched on),
    /// named after them joined by " + "; none below two.
    std::optional<model::AudioSource> makeComposite() const;

private:
    QList<model::AudioSource> m_applications;
    QList<MultiAppRow> m_rows;
    QSet<std::int32_t> m_selectedPIDs;
};

} // namespace zelvor::ui
