#pragma once

#include "broadcast/stream_metadata.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

// The "Stream Metadata" card: title, artist and genre of what is on air, edited in the
// controller, and sent to the servers on request while a broadcast runs.

namespace metadata_panel {

inline constexpr char16_t kTitle[] = u"Stream Metadata";
inline constexpr char16_t kTitleSymbol[] = u"music.note.list";
inline constexpr char16_t kUpdateText[] = u"Update";
inline constexpr char16_t kUpdateHelp[] = u"Send the title, artist and genre to the servers now";
inline constexpr char16_t kUpdatedText[] = u"Updated!";
/// How long "Updated!" shows after a push.
inline constexpr std::chrono::milliseconds kConfirmationDuration{1500};

} // namespace metadata_panel

enum class MetadataField
{
    title,
    artist,
    genre,
};

/// One row of the card: a symbol, a label and a text field.
struct MetadataFieldRow
{
    MetadataField field = MetadataField::title;
    const char16_t* label = u"";
    const char16_t* symbol = u"";
    const char16_t* placeholder = u"";
    const char16_t* help = u"";
};

/// The rows, top to bottom.
const std::array<MetadataFieldRow, 3>& metadataFieldRows();

/// The field's text in `metadata`.
const QString& metadataText(const broadcast::StreamMetadata& metadata, MetadataField field);
/// `metadata` with the field's text replaced.
broadcast::StreamMetadata
withMetadataText(broadcast::StreamMetadata metadata, MetadataField field, const QString& text);

struct MetadataPanelInputs
{
    bool isStreaming = false;
    bool hasUnsavedChanges = false;
    bool showUpdatedConfirmation = false;
};

/// The header's right-hand side: at most one of "Updated!" and the "Update" button.
struct MetadataPanelPresentation
{
    bool showConfirmation = false;
    bool showUpdateButton = false;

    friend bool operator==(const MetadataPanelPresentation&,
                           const MetadataPanelPresentation&) = default;
};

MetadataPanelPresentation presentMetadataPanel(const MetadataPanelInputs& inputs);

/// The card without its widgets. It tracks whether the title, artist or genre changed since the
/// last push from this card, whoever changed them (typing here, the control API, the now-playing
/// feature), and pushes on request: the "Update" button, which then confirms with "Updated!" for
/// a moment, or Return in a field, which does not.
///
/// Between broadcasts every edit goes into the controller at once (and is sent nowhere). During
/// a broadcast the controller's only way to take metadata also sends it, so edits are held here
/// until they are pushed or the broadcast ends; a change made elsewhere meanwhile replaces the
/// text of each field it changed.
///
/// Thread: main.
class MetadataViewModel final : public QObject
{
    Q_OBJECT
public:
    /// Runs `work` once after `delay`, unless `context` is gone by then.
    using Scheduler = std::function<void(
        std::chrono::milliseconds delay, QObject* context, std::function<void()> work)>;

    /// `state` outlives the view model. Without a scheduler, a single-shot timer is used.
    explicit MetadataViewModel(broadcast::BroadcasterState& state,
                               Scheduler scheduler = {},
                               QObject* parent = nullptr);

    /// What the field shows.
    const QString& text(MetadataField field) const { return metadataText(m_shown, field); }
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    bool showUpdatedConfirmation() const { return m_showUpdatedConfirmation; }
    MetadataPanelInputs inputs() const;
    MetadataPanelPresentation presentation() const { return presentMetadataPanel(inputs()); }

    /// The user changed the field's text.
    void edit(MetadataField field, const QString& text);
    /// The "Update" button: pushes, and shows "Updated!" for kConfirmationDuration.
    void update();
    /// Return in a field: pushes while a broadcast runs, without the confirmation; nothing
    /// otherwise.
    void submit();

Q_SIGNALS:
    /// The header (button, confirmation) may have changed.
    void changed();
    /// A field's text changed other than by edit().
    void textsChanged();

private:
    void push();
    /// The controller's metadata with the fields' texts.
    broadcast::StreamMetadata shownMetadata() const;
    void onMetadataChanged();
    void onStreamingChanged();
    void setUnsaved(bool unsaved);
    void setConfirmation(bool shown);

    broadcast::BroadcasterState& m_state;
    Scheduler m_scheduler;
    /// The controller's metadata when last seen, to tell which fields a change touched.
    broadcast::StreamMetadata m_seen;
    /// What the fields show: the controller's metadata, with a broadcast's unpushed edits.
    broadcast::StreamMetadata m_shown;
    bool m_hasUnsavedChanges = false;
    bool m_showUpdatedConfirmation = false;
};

} // namespace zelvor::ui
