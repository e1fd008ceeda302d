/*
 * Lays out the recording controls in one row and keeps them current from the broadcaster state.
 * The recording, streaming and running-time signals lead to refresh(), which gathers the inputs
 * and hands them to showStrip(); that compares the resulting presentation with m_shown and updates
 * the widgets only when they differ. Clicks go the other way: to the state, to the desktop
 * services, or out as a signal. Icons and text colours belong to renderColours(), which reads
 * m_shown and the palette.
 */
#include "ui/main_window/recording_strip_view.h"

#include "audio/stream_recorder.h"
#include "broadcast/broadcaster_state.h"
#include "desktop/desktop_services.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kInset = 10;
constexpr int kRadius = 8;
constexpr int kSpacing = 12;
constexpr int kIconSize = 16;
QToolButton*
makeIconButton(const QString& title, const QString& help, const QString& label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize({kIconSize, kIconSize});
    button->setToolTip(help);
    button->setAccessibleName(label);
    // A tool button takes the focus by Tab alone unless told otherwise; this adds taking it by a
    // click.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

RecordingStripView::RecordingStripView(broadcast::BroadcasterState& state,
                                       desktop::DesktopServices& desktop,
                                       QWidget* parent)
    : Card(parent, kRadius), m_state(state), m_desktop(desktop), m_record(new QPushButton(this)),
      m_hint(new ElidedLabel(this)),
      m_duration(makePlainLabel(Theme::monospacedDigits(Role::caption), this)),
      m_size(makePlainLabel(Theme::monospacedDigits(Role::caption), this))
{
    const RecordingStripCard& card = recordingStripCard();
    m_record->setFont(Theme::font(Role::footnote));
    m_record->setIconSize({kIconSize, kIconSize});
    // Inside a dialog, an auto-default button can be pressed by Return from another field; this
    // keeps such a key press from starting or ending a recording.
    m_record->setAutoDefault(false);
    // The hint gives way first when the column is narrow: it is cut, the figures never are.
    m_hint->setFont(Theme::font(Role::caption2));
    m_hint->setMaxLines(1);
    m_hint->setText(card.shortcutHint);
    m_history =
        makeIconButton(card.historyTitle, card.historyHelp, card.historyAccessibleLabel, this);
    m_folder = makeIconButton(card.folderTitle, card.folderHelp, card.folderAccessibleLabel, this);

    // The padding is the row's: see Card.
    setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, kInset, kInset, kInset);
    row->setSpacing(kSpacing);
    row->addWidget(m_record, 0, Qt::AlignVCenter);
    row->addWidget(m_hint, 0, Qt::AlignVCenter);
    row->addWidget(m_duration, 0, Qt::AlignVCenter);
    row->addWidget(m_size, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the history and folder buttons at the
    // trailing edge whether or not the figures are showing.
    row->addStretch(1);
    row->addWidget(m_history, 0, Qt::AlignVCenter);
    row->addWidget(m_folder, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_record, &QPushButton::clicked, this, [this] { toggleRecording(m_state); });
    // The strip opens no window itself: it names the one it wants, and installSectionViews()
    // forwards the request to the window's view model.
    connect(m_history, &QToolButton::clicked, this, [this] {
        Q_EMIT windowRequested(recordingStripCard().historyWindow);
    });
    connect(m_folder, &QToolButton::clicked, this, &RecordingStripView::showRecordingsFolder);
    using broadcast::BroadcasterState;
    // Several of these can fire for one event, such as a broadcast ending while it records. The
    // repeats cost little, as showStrip() drops a presentation equal to the one on show.
    connect(&m_state, &BroadcasterState::isRecordingChanged, this, &RecordingStripView::refresh);
    connect(&m_state, &BroadcasterState::isStreamingChanged, this, &RecordingStripView::refresh);
    connect(&m_state, &BroadcasterState::streamDurationChanged, this, &RecordingStripView::refresh);

    // The presentation shown starts without a title, so the first showing fills every widget.
    refresh();
}

void RecordingStripView::refresh()
{
    showStrip(recordingStripInputs(m_state));
}

void RecordingStripView::showStrip(const RecordingStripInputs& inputs)
{
    const RecordingStripPresentation next = presentRecordingStrip(inputs);
    if (next == m_shown) {
        return;
    }
    // Has to be worked out before m_shown is overwritten below. An ordinary tick changes only the
    // figures, so the icons are not made again each second.
    const bool buttonChanged =
        next.recordSymbol != m_shown.recordSymbol || next.recordColour != m_shown.recordColour;
    m_record->setText(next.recordTitle);
    m_record->setToolTip(next.recordHelp);
    m_duration->setText(next.durationText);
    m_size->setText(next.fileSizeText);
    m_duration->setVisible(next.showsFigures);
    m_size->setVisible(next.showsFigures);
    // Stored before renderColours(), which takes the record button's symbol and colour from
    // m_shown.
    m_shown = next;
    if (buttonChanged) {
        renderColours();
    }
}

void RecordingStripView::showRecordingsFolder()
{
    // The flag and both paths are read at the click, not kept from the last refresh, so the choice
    // fits the recording as it stands at that moment.
    const audio::StreamRecorder& recorder = m_state.streamRecorder();
    const RecordingsFolderAction action = recordingsFolderAction(
        m_state.isRecording(), recorder.currentFileURL(), recorder.recordingsDirectory());
    if (action.kind == RecordingsFolderAction::Kind::revealFile) {
        m_desktop.revealFile(action.path);
    } else {
        m_desktop.openFolder(action.path);
    }
}

void RecordingStripView::renderColours()
{
    const RecordingStripCard& card = recordingStripCard();
    const QPalette& colours = palette();
    // A push button draws its text in the ButtonText role, so the role is named here. The text
    // colour and the symbol's tint come from the same theme colour through two different look-ups.
    setTextColour(m_record, Theme::textColor(m_shown.recordColour, colours), QPalette::ButtonText);
    m_record->setIcon(
        IconProvider::icon(m_shown.recordSymbol, Theme::color(m_shown.recordColour, colours)));
    m_hint->setTextColor(Theme::color(ThemeColor::tertiaryLabel, colours));
    setTextColour(m_duration, Theme::color(ThemeColor::secondaryLabel, colours));
    setTextColour(m_size, Theme::color(ThemeColor::tertiaryLabel, colours));
    const QColor label = Theme::color(ThemeColor::label, colours);
    m_history->setIcon(IconProvider::icon(card.historySymbol, label));
    m_folder->setIcon(IconProvider::icon(card.folderSymbol, label));
}

void RecordingStripView::changeEvent(QEvent* event)
{
    Card::changeEvent(event);
    // The icons are tinted when they are made, so they do not follow a new palette by themselves.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        renderColours();
    }
}

} // namespace zelvor::ui
