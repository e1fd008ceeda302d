/*
 * Keeps three editable metadata texts in step with the controller and decides what the card's
 * header shows. Typed text goes through edit() into m_shown, then straight on to the controller
 * when idle; during a broadcast it waits there for a push or the broadcast's end. Changes in the
 * controller come back through onMetadataChanged(), which compares them with m_seen. That handler
 * also raises the unsaved mark, so code that updates the controller and wants another value sets
 * the mark afterwards.
 */
#include "ui/view_models/metadata_presentation.h"

#include "broadcast/broadcaster_state.h"

#include <QTimer>

#include <utility>

namespace zelvor::ui {

const std::array<MetadataFieldRow, 3>& metadataFieldRows()
{
    static const std::array<MetadataFieldRow, 3> rows{{
        {MetadataField::title,
         u"Title",
         u"textformat",
         u"Stream title...",
         u"The title shown to listeners in their player"},
        {MetadataField::artist,
         u"Artist",
         u"person",
         u"Artist or DJ name...",
         u"Artist or DJ name shown to listeners"},
        {MetadataField::genre, u"Genre", u"guitars", u"Genre...", u"Genre tag for the stream"},
    }};
    return rows;
}

// Returns a reference into the caller's object, not a copy, so the result must not be kept beyond
// that object's life.
const QString& metadataText(const broadcast::StreamMetadata& metadata, MetadataField field)
{
    switch (field) {
    case MetadataField::artist:
        return metadata.artist;
    case MetadataField::genre:
        return metadata.genre;
    case MetadataField::title:
        break;
    }
    return metadata.title;
}

broadcast::StreamMetadata
withMetadataText(broadcast::StreamMetadata metadata, MetadataField field, const QString& text)
{
    switch (field) {
    case MetadataField::title:
        metadata.title = text;
        break;
    case MetadataField::artist:
        metadata.artist = text;
        break;
    case MetadataField::genre:
        metadata.genre = text;
        break;
    }
    return metadata;
}

MetadataPanelPresentation presentMetadataPanel(const MetadataPanelInputs& inputs)
{
    MetadataPanelPresentation p;
    // The confirmation takes the button's place, so no second press comes while it shows.
    p.showConfirmation = inputs.showUpdatedConfirmation;
    // An edit made while the confirmation shows brings the button back only once the confirmation
    // ends.
    p.showUpdateButton =
        !inputs.showUpdatedConfirmation && inputs.hasUnsavedChanges && inputs.isStreaming;
    return p;
}

MetadataViewModel::MetadataViewModel(broadcast::BroadcasterState& state,
                                     Scheduler scheduler,
                                     QObject* parent)
    : QObject(parent), m_state(state), m_scheduler(std::move(scheduler)),
      m_seen(state.currentMetadata()), m_shown(state.currentMetadata())
{
    // Calling an empty std::function throws, so update() relies on this default being in place.
    if (!m_scheduler) {
        m_scheduler =
            [](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
                QTimer::singleShot(delay, context, std::move(work));
            };
    }
    connect(&m_state,
            &broadcast::BroadcasterState::currentMetadataChanged,
            this,
            &MetadataViewModel::onMetadataChanged);
    connect(&m_state,
            &broadcast::BroadcasterState::isStreamingChanged,
            this,
            &MetadataViewModel::onStreamingChanged);
}

MetadataPanelInputs MetadataViewModel::inputs() const
{
    return {m_state.isStreaming(), m_hasUnsavedChanges, m_showUpdatedConfirmation};
}

void MetadataViewModel::edit(MetadataField field, const QString& text)
{
    // Writing back the text already shown stops here, so it neither marks the card nor reaches the
    // controller.
    if (metadataText(m_shown, field) == text) {
        return;
    }
    m_shown = withMetadataText(m_shown, field, text);
    if (m_state.isStreaming()) {
        setUnsaved(true);
    } else {
        // Goes into the controller at once; its change marks the card as changed.
        m_state.updateMetadata(withMetadataText(m_state.currentMetadata(), field, text));
    }
}

void MetadataViewModel::update()
{
    push();
    setConfirmation(true);
    m_scheduler(metadata_panel::kConfirmationDuration, this, [this] { setConfirmation(false); });
}

void MetadataViewModel::submit()
{
    // When idle, edit() has already put the text into the controller, so nothing is left to push.
    if (m_state.isStreaming()) {
        push();
    }
}

void MetadataViewModel::push()
{
    m_state.updateMetadata(shownMetadata());
    // Cleared after the update, since onMetadataChanged() may run during that call and set the
    // mark.
    setUnsaved(false);
}

broadcast::StreamMetadata MetadataViewModel::shownMetadata() const
{
    // The artwork address is not the card's: it stays as the controller has it.
    broadcast::StreamMetadata metadata = m_state.currentMetadata();
    metadata.title = m_shown.title;
    metadata.artist = m_shown.artist;
    metadata.genre = m_shown.genre;
    return metadata;
}

void MetadataViewModel::onMetadataChanged()
{
    const broadcast::StreamMetadata& now = m_state.currentMetadata();
    bool changed = false;
    // Only fields that differ from m_seen are taken over. If title B is held here over the
    // controller's A and the artist changes elsewhere, the title still matches m_seen, so B stays.
    // A change to the artwork address alone touches no row and marks nothing.
    for (const MetadataFieldRow& row : metadataFieldRows()) {
        const QString& text = metadataText(now, row.field);
        if (text != metadataText(m_seen, row.field)) {
            changed = true;
            m_shown = withMetadataText(m_shown, row.field, text);
        }
    }
    // Stored before the signals, so a slot that changes the metadata again is compared with this
    // state and not the older one.
    m_seen = now;
    if (changed) {
        Q_EMIT textsChanged();
        setUnsaved(true);
    }
}

void MetadataViewModel::onStreamingChanged()
{
    // Edits held during the broadcast stay the card's texts after it: they go into the
    // controller now that taking them sends nothing.
    if (!m_state.isStreaming()) {
        if (shownMetadata() != m_state.currentMetadata()) {
            // Handing over held texts can make onMetadataChanged() set the mark, so its earlier
            // value is put back.
            const bool unsaved = m_hasUnsavedChanges;
            m_state.updateMetadata(shownMetadata());
            setUnsaved(unsaved);
        }
    }
    // Sent even when the mark stays the same, because the streaming state itself decides whether
    // the button shows.
    Q_EMIT changed();
}

void MetadataViewModel::setUnsaved(bool unsaved)
{
    if (unsaved != m_hasUnsavedChanges) {
        m_hasUnsavedChanges = unsaved;
        Q_EMIT changed();
    }
}

void MetadataViewModel::setConfirmation(bool shown)
{
    if (shown != m_showUpdatedConfirmation) {
        m_showUpdatedConfirmation = shown;
        Q_EMIT changed();
    }
}

} // namespace zelvor::ui
