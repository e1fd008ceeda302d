/*
 * Turns the broadcaster's state into plain values for the source picker, its preview button and
 * the multi-application sheet. sourceSelectorInputs() takes a snapshot of the state, and
 * presentSourceSelector() computes the entries, the selection and the button states from that
 * snapshot alone. For a mix, multiAppCandidates() narrows the list, MultiAppSelection keeps the
 * mixable applications and the process ids switched on, and makeComposite() builds the result.
 * applyConfirmedComposite() is the one function here that writes to the state.
 */
#include "ui/view_models/source_selector_presentation.h"

#include "broadcast/broadcaster_state.h"

#include <QStringList>

#include <utility>

namespace zelvor::ui {

namespace {

using model::AudioSource;

// No length is passed, so the literal has to end in a zero, as the u"" constants do.
QString text(const char16_t* literal)
{
    return QString::fromUtf16(literal);
}

} // namespace

QString badgeText(SourceBadge badge)
{
    switch (badge) {
    case SourceBadge::zelvor:
        return QStringLiteral("ZELVOR");
    case SourceBadge::mix:
        return QStringLiteral("MIX");
    }
    // Reached only by a value outside the two enumerators; the switch has no default, so a
    // compiler can warn when a new badge is not handled.
    return {};
}

ThemeColor badgeColour(SourceBadge badge)
{
    return badge == SourceBadge::zelvor ? ThemeColor::purple : ThemeColor::blue;
}

bool isFamilyApplication(const AudioSource& source)
{
    return source.isZelvorApp();
}

QString sourceSymbol(const AudioSource& source)
{
    using namespace source_selector;
    // The order decides when several kinds fit: a mix is tested before the family check, so it
    // gets the stack symbol whatever that check would say.
    if (source.isFileSource()) {
        return text(kFileSymbol);
    }
    if (source.isSystemWide) {
        return text(kSystemWideSymbol);
    }
    if (source.isComposite) {
        return text(kCompositeSymbol);
    }
    if (isFamilyApplication(source)) {
        return text(kFamilySymbol);
    }
    return text(kApplicationSymbol);
}

ThemeColor sourceColour(const AudioSource& source)
{
    if (source.isFileSource()) {
        return ThemeColor::orange;
    }
    if (source.isSystemWide) {
        return ThemeColor::accent;
    }
    // A mix has no application id of its own, so it falls through to the secondary colour.
    if (isFamilyApplication(source)) {
        return ThemeColor::purple;
    }
    return ThemeColor::secondaryLabel;
}

QList<SourceBadge> sourceBadges(const AudioSource& source)
{
    QList<SourceBadge> badges;
    if (isFamilyApplication(source)) {
        badges.append(SourceBadge::zelvor);
    }
    if (source.isComposite) {
        badges.append(SourceBadge::mix);
    }
    return badges;
}

QString sourceDetail(const AudioSource& source)
{
    // The first description that fits wins, from the most specific kind down to the bare process
    // id. A source with none of them and no process id reads "PID: 0".
    if (source.fileURL) {
        return source.fileURL->path();
    }
    if (source.isSystemWide) {
        return text(source_selector::kSystemWideDetail);
    }
    if (source.isComposite) {
        return QStringLiteral("Combined audio from %1 apps").arg(source.componentPIDs.size());
    }
    if (source.bundleIdentifier) {
        return *source.bundleIdentifier;
    }
    return QStringLiteral("PID: %1").arg(source.pid.value_or(0));
}

namespace {

SourceEntry entryFor(const AudioSource& source)
{
    // The values follow the field order of SourceEntry, so reordering that struct means reordering
    // them here.
    return {source, sourceSymbol(source), sourceColour(source), source.name, sourceBadges(source)};
}

} // namespace

SourceSelectorPresentation presentSourceSelector(const SourceSelectorInputs& inputs)
{
    using namespace source_selector;
    SourceSelectorPresentation p;
    // The extra slot is for a selected file that the list does not hold.
    p.entries.reserve(inputs.availableSources.size() + 1);
    for (const AudioSource& source : inputs.availableSources) {
        p.entries.append(entryFor(source));
    }
    const std::optional<AudioSource>& selected = inputs.selectedSource;
    // A refresh never lists files, so a selected file keeps an entry of its own at the end.
    if (selected && selected->isFileSource() && !inputs.availableSources.contains(*selected)) {
        p.entries.append(entryFor(*selected));
    }
    // Runs after the file has been appended, so the file can be found too: with two listed sources
    // and an unlisted file selected, the index is 2. Among equal entries the first one wins. A
    // selection that is not among the entries leaves the index unset, yet the preview and the
    // detail line below still work from it.
    if (selected) {
        for (int i = 0; i < p.entries.size(); ++i) {
            if (p.entries[i].source == *selected) {
                p.selectedEntry = i;
                break;
            }
        }
    }

    p.sourceControlsEnabled = !inputs.isStreaming;
    p.multiAppHelp = text(inputs.isStreaming ? kMultiAppHelpLive : kMultiAppHelp);
    p.allowsMixSheet = !inputs.isStreaming;

    // Depends on a selection being present, not on its being listed. The symbol, colour and texts
    // that follow depend on isPreviewing alone, so they can show the stop state while the button
    // is disabled.
    p.previewEnabled = !inputs.isStreaming && selected.has_value();
    p.previewSymbol = text(inputs.isPreviewing ? kStopSymbol : kPlaySymbol);
    p.previewColour = inputs.isPreviewing ? ThemeColor::red : ThemeColor::accent;
    p.previewHelp = text(inputs.isPreviewing ? kStopPreviewHelp : kPreviewHelp);
    p.previewAccessibleName =
        text(inputs.isPreviewing ? kStopPreviewAccessibleName : kPreviewAccessibleName);

    p.showDetail = selected.has_value();
    if (selected) {
        p.detail = sourceDetail(*selected);
    }
    p.statusDotColour = inputs.isStreaming ? ThemeColor::green : ThemeColor::tertiaryLabel;
    return p;
}

SourceSelectorInputs sourceSelectorInputs(const broadcast::BroadcasterState& state)
{
    // Positional as well: the two flags are both bool, so swapping them would compile and mix up
    // streaming with previewing.
    return {state.availableSources(),
            state.selectedSource(),
            state.isStreaming(),
            state.isPreviewing()};
}

QList<AudioSource> multiAppCandidates(const QList<AudioSource>& availableSources)
{
    QList<AudioSource> candidates;
    for (const AudioSource& source : availableSources) {
        // Only system audio is dropped here. Files and existing mixes stay in the result, and the
        // MultiAppSelection constructor filters them out.
        if (!source.isSystemWide) {
            candidates.append(source);
        }
    }
    return candidates;
}

void applyConfirmedComposite(broadcast::BroadcasterState& state, AudioSource composite)
{
    state.setSelectedSource(composite);
    if (!state.availableSources().contains(composite)) {
        QList<AudioSource> sources = state.availableSources();
        // The last use of the mix, so it can be moved from; the selection and the contains() check
        // above need it intact.
        sources.append(std::move(composite));
        state.setAvailableSources(std::move(sources));
    }
}

// ---- The multi-application sheet -------------------------------------------------------------

bool isMixableApplication(const AudioSource& source)
{
    // The process id test is what allows the MultiAppSelection constructor and makeComposite() to
    // dereference pid without checking it again.
    return source.pid.has_value() && !source.isComposite && !source.isSystemWide &&
           !source.isFileSource();
}

MultiAppSelection::MultiAppSelection(QList<AudioSource> candidates)
{
    for (AudioSource& source : candidates) {
        if (!isMixableApplication(source)) {
            continue;
        }
        const bool family = isFamilyApplication(source);
        // The row reads the process id and name from the source, so it has to be built before the
        // source is moved away below. Both lists grow together, which keeps a row and its
        // application at the same index.
        m_rows.append(
            {*source.pid,
             source.name,
             text(family ? source_selector::kFamilySymbol : source_selector::kApplicationSymbol),
             family ? ThemeColor::purple : ThemeColor::secondaryLabel,
             family});
        m_applications.append(std::move(source));
    }
}

// Pass a process id taken from rows(): ids are stored as given, and selectedCount() counts them
// without looking at the rows. Switching the same id on twice still counts once.
void MultiAppSelection::setOn(std::int32_t pid, bool on)
{
    if (on) {
        m_selectedPIDs.insert(pid);
    } else {
        m_selectedPIDs.remove(pid);
    }
}

QString MultiAppSelection::createHelp() const
{
    return text(canCreate() ? multi_app_sheet::kCreateHelp : multi_app_sheet::kCreateHelpTooFew);
}

std::optional<AudioSource> MultiAppSelection::makeComposite() const
{
    if (!canCreate()) {
        return std::nullopt;
    }
    QList<AudioSource> chosen;
    QStringList names;
    // Walks the applications rather than the set, because a QSet has no dependable order. With
    // rows Alpha (10), Beta (20) and Gamma (30), switching on 30 and then 10 gives "Alpha +
    // Gamma". Applications that share a switched-on id all go in, so the mix can hold more sources
    // than selectedCount() says.
    for (const AudioSource& source : m_applications) {
        if (m_selectedPIDs.contains(*source.pid)) {
            chosen.append(source);
            names.append(source.name);
        }
    }
    return AudioSource::composite(names.join(text(multi_app_sheet::kNameSeparator)), chosen);
}

} // namespace zelvor::ui
