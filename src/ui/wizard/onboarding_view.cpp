/*
 * Builds the set-up wizard, a fixed-size dialog with a stack of step pages, a room for errors and
 * a footer, and keeps it in line with its model. The constructor makes the widgets once, connects
 * them and renders; from then on user input goes to the model, and the model's change signal
 * brings render(), which writes the new presentation back into the widgets. The last presentation
 * is kept, because the colours, the forward button and the choice of focus depend on it. A second
 * kept list maps the rows of the source list to their sources.
 */
#include "ui/wizard/onboarding_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/animation.h"
#include "ui/kit/banner_view.h"
#include "ui/kit/card.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/field_reason.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/page_cross_fade.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/theme.h"
#include "ui/kit/top_edge_reveal.h"
#include "ui/kit/widget_building.h"
#include "ui/meters/level_meter_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
namespace ob = onboarding;
using Role = Theme::FontRole;

/// One dot per step, the current one in the accent colour and the others faint.
class StepDots final : public QWidget
{
public:
    static constexpr int kDiameter = 8;
    static constexpr int kSpacing = 6;

    explicit StepDots(QWidget* parent) : QWidget(parent)
    {
        const int count = ob::kTotalSteps;
        // n dots have n - 1 gaps between them: four dots would take 4 * 8 + 3 * 6 = 50 pixels.
        setFixedSize(count * kDiameter + (count - 1) * kSpacing, kDiameter);
    }

    // render() calls this for every change of the model, so a repaint is asked for only when a dot
    // really differs.
    void setDots(const std::array<bool, ob::kTotalSteps>& dots)
    {
        if (dots != m_dots) {
            m_dots = dots;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colours are read from the palette at each painting, so the dots follow a theme
        // change without a part in renderColours().
        const QColor current = Theme::color(ThemeColor::accent, palette());
        const QColor other =
            Theme::withOpacity(Theme::color(ThemeColor::secondaryLabel, palette()), 0.3);
        for (std::size_t i = 0; i < m_dots.size(); ++i) {
            // Each dot starts one diameter and one gap after the last: the third at 2 * (8 + 6) =
            // 28.
            painter.setBrush(m_dots.at(i) ? current : other);
            painter.drawEllipse(
                QRectF(double(i) * (kDiameter + kSpacing), 0.0, kDiameter, kDiameter));
        }
    }

private:
    // All false until the first setDots(), which would paint every dot faint.
    std::array<bool, ob::kTotalSteps> m_dots{};
};

namespace {

constexpr int kFooterHorizontalPadding = 24;
constexpr int kFooterVerticalPadding = 16;
constexpr int kFooterButtonSpacing = 12;

constexpr int kWelcomeSpacing = 20;
constexpr int kWelcomePadding = 32;
constexpr int kAvatarSize = 96;
// Added to the picture label's height, with the picture held at the top, so that it becomes empty
// room beneath it.
constexpr int kAvatarBottomPadding = 4;
/// The widest an explanation is drawn.
constexpr int kTextWidth = 380;
constexpr int kBodyTopPadding = 8;

constexpr int kFormPadding = 20;
constexpr int kFormSpacing = 12;
constexpr int kPortFieldWidth = 100;
constexpr int kProgressWidth = 60;
constexpr int kProgressMargin = 4;

constexpr int kSourceSpacing = 16;
constexpr int kSourcePadding = 24;
constexpr int kSourceTopPadding = 20;
constexpr int kSourceRowSpacing = 10;
constexpr int kSourceRowPadding = 4;
constexpr int kSourceDetailSpacing = 2;
// Wider symbols and narrower ones get the same column, so the source names line up.
constexpr int kSourceSymbolWidth = 24;

constexpr int kQualitySpacing = 20;
constexpr int kQualitySymbolSize = 40;
constexpr int kQualityPanelMargin = 40;
constexpr int kDetailPadding = 16;
constexpr int kDetailSpacing = 12;
// One width for every label of the detail panel, so that the values beside them start at the same
// place.
constexpr int kDetailLabelWidth = 80;

/// The error banner's margin from the sheet's edges and from the footer's divider.
constexpr int kBannerMargin = 12;

/// A symbol drawn as tall as a line of the font.
int symbolSize(const QFont& font)
{
    return QFontMetrics(font).height();
}

/// Shows the model's text in a field, leaving the field (and its cursor) alone when it already
/// shows it, which is the case for every keystroke.
void showText(QLineEdit* field, const QString& value)
{
    // setText() moves the cursor to the end and drops the undo history, so it may run only when
    // the model holds something other than what the user typed.
    if (field->text() != value) {
        const QSignalBlocker quiet(field);
        field->setText(value);
    }
}

/// The application's own picture, drawn sharp at the screen's pixel ratio.
QPixmap avatarPixmap(int size, qreal devicePixelRatio)
{
    QSvgRenderer svg(u":/zelvor/BroadcasterAvatar.svg"_s);
    // The pixmap is made in device pixels: size 96 at a ratio of 2 gives 192 by 192, shown later
    // in 96 by 96 logical pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter);
    // The painter has to finish before the pixmap is changed and returned. The ratio is set only
    // after the drawing, so that the picture is painted in raw device pixels.
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QLabel* makeWrappedLabel(const QFont& font, QWidget* parent, const QString& content)
{
    QLabel* label = makePlainLabel(font, parent, content);
    label->setWordWrap(true);
    return label;
}

QLabel* makeCentredLabel(const QFont& font, QWidget* parent, const QString& content)
{
    QLabel* label = makeWrappedLabel(font, parent, content);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

/// A row that centres `widget`. A word-wrapping label of fixed width placed so keeps the height
/// its text needs at that width, which an item aligned within a column does not.
QHBoxLayout* centredRow(QWidget* widget)
{
    // The row starts without a parent; the caller has to add it to a layout, which then owns it.
    // The equal stretches on both sides do the centring.
    auto* row = makeRow(nullptr, 0);
    row->addStretch(1);
    row->addWidget(widget);
    row->addStretch(1);
    return row;
}

/// A source row: symbol, name over detail, and room for the check mark of the chosen source,
/// which `check` receives (hidden).
QWidget* makeSourceRow(const OnboardingSourceRow& row, QWidget* parent, QLabel*& check)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(
        kSourceRowPadding, kSourceRowPadding, kSourceRowPadding, kSourceRowPadding);
    layout->setSpacing(kSourceRowSpacing);
    // The parent's palette and pixel ratio are used up here: the symbols become finished pixmaps
    // that don't follow a later theme change. This is why changeEvent() has the rows built anew.
    const QPalette& colours = parent->palette();
    const qreal ratio = parent->devicePixelRatioF();

    auto* symbol = new QLabel(widget);
    const int size = symbolSize(Theme::font(Role::title3));
    symbol->setFixedSize(kSourceSymbolWidth, size);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(
        IconProvider::pixmap(row.symbol, {size, size}, Theme::color(row.colour, colours), ratio));
    layout->addWidget(symbol);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kSourceDetailSpacing);
    texts->addWidget(makePlainLabel(Theme::font(Role::body), widget, row.name));
    // A source without details gets no second label, so its row is not made taller by an empty
    // line.
    if (!row.detail.isEmpty()) {
        QLabel* detail = makePlainLabel(Theme::font(Role::caption2), widget, row.detail);
        // On the list's base a label draws its text in the Text role.
        setTextColour(detail, Theme::color(ThemeColor::secondaryLabel, colours), QPalette::Text);
        texts->addWidget(detail);
    }
    // The texts take all the spare width, which puts the check mark at the far end of the row.
    layout->addLayout(texts, 1);

    // The label belongs to the row's widget. The caller gets a plain pointer to it, good only
    // until that row is deleted, so renderSources() drops its pointers together with the rows.
    check = new QLabel(widget);
    const int checkSize = symbolSize(Theme::font(Role::body));
    check->setFixedSize(checkSize, checkSize);
    check->setPixmap(IconProvider::pixmap(text(ob::kSelectedSourceSymbol),
                                          check->size(),
                                          Theme::color(ThemeColor::accent, colours),
                                          ratio));
    check->hide();
    layout->addWidget(check);
    return widget;
}

} // namespace

// The model is made in the initialiser list, ahead of the pages, because the server and quality
// steps read their first values from it while they are built. As a child of the dialog it is
// deleted with it.
OnboardingView::OnboardingView(broadcast::BroadcasterState& state,
                               common::SettingsStore& settings,
                               QWidget* parent,
                               ServerConnectionTest::Options testOptions)
    : QDialog(parent),
      m_model(new OnboardingViewModel(state, settings, std::move(testOptions), this))
{
    // The wizard places its error banner itself, away from its fields.
    setProperty(kOwnErrorBannerProperty, true);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text(ob::kWindowTitle));
    setFixedSize(kWidth, kHeight);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_steps = new QStackedWidget(this);
    // The pages have to be added in the order of the OnboardingStep values, since render() uses
    // the step's number as the page's index. A new step needs its page at the matching place.
    m_steps->addWidget(makeWelcomeStep());
    m_steps->addWidget(makeServerStep());
    m_steps->addWidget(makeSourceStep(state));
    m_steps->addWidget(makeQualityStep());
    // Only the steps stretch; the banner's room, the divider and the footer take the height they
    // need, and the steps get what is left.
    column->addWidget(m_steps, 1);
    // Below the steps, in a room of its own that it takes from their foot: it covers none of
    // their fields (the one being typed in least of all), and they stay where they are.
    column->addWidget(makeErrorBanner());
    column->addWidget(makeDivider(this));
    column->addWidget(makeFooter());

    connect(m_model, &OnboardingViewModel::changed, this, &OnboardingView::render);
    connect(m_model, &OnboardingViewModel::closeRequested, this, &QDialog::accept);
    // The first rendering comes last because it touches widgets from every builder above. It also
    // fills what they left blank, such as the forward button's text and the bitrate.
    render();
}

// Keeps two handles to one thing: the banner takes the message, while the room around it is
// revealed or closed. Dismissing only tells the model; the room closes when render() finds no
// error in the presentation.
TopEdgeReveal* OnboardingView::makeErrorBanner()
{
    const BannerRoom made =
        makeBannerRoom(this, QMargins(kBannerMargin, 0, kBannerMargin, kBannerMargin));
    m_errorBannerView = made.banner;
    connect(m_errorBannerView,
            &BannerView::dismissRequested,
            m_model,
            &OnboardingViewModel::dismissError);
    m_errorPlace = made.room;
    return m_errorPlace;
}

// The stretches above and below hold the content at mid-height. The picture and the text colours
// are left out here, since renderColours() sets them for the current palette.
QWidget* OnboardingView::makeWelcomeStep()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kWelcomePadding, 0, kWelcomePadding, 0);
    column->setSpacing(kWelcomeSpacing);
    column->addStretch(1);
    m_avatar = new QLabel(page);
    m_avatar->setFixedSize(kAvatarSize, kAvatarSize + kAvatarBottomPadding);
    m_avatar->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    column->addWidget(makeCentredLabel(
        Theme::font(Role::largeTitle, QFont::Bold), page, text(ob::kWelcomeTitle)));
    m_welcomeSubtitle =
        makeCentredLabel(Theme::font(Role::title3), page, text(ob::kWelcomeSubtitle));
    column->addWidget(m_welcomeSubtitle);
    m_welcomeBody = makeCentredLabel(Theme::font(Role::body), page, text(ob::kWelcomeBody));
    // The fixed width decides where the text wraps, and centredRow() then keeps the height that
    // those lines need.
    m_welcomeBody->setFixedWidth(kTextWidth);
    column->addSpacing(kBodyTopPadding);
    column->addLayout(centredRow(m_welcomeBody));
    column->addStretch(1);
    return page;
}

// The field starts with the model's value, so the first render() finds nothing to change in it.
QLineEdit*
OnboardingView::makeField(const char16_t* placeholder, const QString& value, QWidget* parent)
{
    auto* field = new QLineEdit(value, parent);
    field->setPlaceholderText(text(placeholder));
    return field;
}

// The fields report through textEdited, which only the user's typing sends and setText() does not.
// What render() writes into a field therefore never returns to the model as if it had been typed.
QWidget* OnboardingView::makeServerStep()
{
    const OnboardingServerFields& fields = m_model->fields();
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kFormPadding, kFormPadding, kFormPadding, kFormPadding);
    column->setSpacing(kFormSpacing);

    auto* connection = new QGroupBox(text(ob::kServerSection), page);
    auto* form = new QFormLayout(connection);
    // Lets the fields fill the width on every platform, whatever the style's own policy is; a
    // field with a fixed width, like the port, keeps it.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_server = new QLineEdit(fields.serverURL, connection);
    m_server->setPlaceholderText(ob::serverPlaceholder());
    connect(m_server, &QLineEdit::textEdited, m_model, &OnboardingViewModel::setServerURL);
    form->addRow(text(ob::kServerLabel), m_server);
    m_serverReason = new FieldReason(*form, *m_server);

    // The port and the mountpoint share a row: the port is a short number.
    auto* portRow = new QWidget(connection);
    auto* portLayout = makeRow(portRow, kFormSpacing);
    m_port = makeField(ob::kPortPlaceholder, fields.port, portRow);
    m_port->setFixedWidth(kPortFieldWidth);
    connect(m_port, &QLineEdit::textEdited, m_model, &OnboardingViewModel::setPort);
    portLayout->addWidget(m_port);
    auto* mountpointLabel = makePlainLabel(font(), portRow, text(ob::kMountpointLabel));
    portLayout->addWidget(mountpointLabel);
    m_mountpoint = makeField(ob::kMountpointPlaceholder, fields.mountpoint, portRow);
    // This label sits inside the row and not in the form's label column, so the form does not link
    // it to its field and it has to be done by hand.
    mountpointLabel->setBuddy(m_mountpoint);
    connect(m_mountpoint, &QLineEdit::textEdited, m_model, &OnboardingViewModel::setMountpoint);
    portLayout->addWidget(m_mountpoint, 1);
    form->addRow(text(ob::kPortLabel), portRow);
    // The form made the whole row the label's buddy, but the row is only a container. Pointing the
    // label at the port field sends keyboard focus and accessibility tools to the real input.
    if (auto* portLabel = qobject_cast<QLabel*>(form->labelForField(portRow))) {
        portLabel->setBuddy(m_port);
    }

    m_username = makeField(ob::kUsernamePlaceholder, fields.username, connection);
    connect(m_username, &QLineEdit::textEdited, m_model, &OnboardingViewModel::setUsername);
    form->addRow(text(ob::kUsernameLabel), m_username);

    // The key is a secret: masked, never copied out of the field, and not kept by the input
    // method's history.
    m_streamKey = makeField(ob::kStreamKeyPlaceholder, fields.streamKey, connection);
    m_streamKey->setEchoMode(QLineEdit::Password);
    m_streamKey->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                     Qt::ImhNoPredictiveText);
    connect(m_streamKey, &QLineEdit::textEdited, m_model, &OnboardingViewModel::setStreamKey);
    form->addRow(text(ob::kStreamKeyLabel), m_streamKey);
    column->addWidget(connection);

    auto* test = new QGroupBox(page);
    auto* testRow = new QHBoxLayout(test);
    m_testButton = new QPushButton(text(ob::kTestButtonText), test);
    connect(m_testButton, &QPushButton::clicked, m_model, [this] { m_model->testConnection(); });
    testRow->addWidget(m_testButton);
    // A busy bar: the test has no progress to tell, only that it runs.
    m_testProgress = new QProgressBar(test);
    m_testProgress->setRange(0, 0);
    m_testProgress->setTextVisible(false);
    m_testProgress->setFixedWidth(kProgressWidth);
    testRow->addSpacing(kProgressMargin);
    testRow->addWidget(m_testProgress);
    // The stretch keeps the button and the busy bar at one end of the row and the result at the
    // other.
    testRow->addStretch(1);
    const QFont caption = Theme::font(Role::caption);
    m_resultIcon = new QLabel(test);
    // The icon is as tall as a line of the caption font beside it. Its pixmap is drawn at this
    // size in renderColours(), once there is a result.
    m_resultIcon->setFixedSize(symbolSize(caption), symbolSize(caption));
    testRow->addWidget(m_resultIcon);
    // A failure's text (a refused address's reason takes two lines) stays within three lines,
    // cut short when a text from the network is longer.
    m_resultText = new ElidedLabel(test);
    m_resultText->setFont(caption);
    m_resultText->setMaxLines(3);
    m_resultText->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    testRow->addWidget(m_resultText);
    column->addWidget(test);

    auto* skipRow = makeRow(nullptr, 0);
    skipRow->addStretch(1);
    m_skipServer = new QPushButton(text(ob::kSkipServerText), page);
    m_skipServer->setFlat(true);
    m_skipServer->setFont(caption);
    connect(m_skipServer, &QPushButton::clicked, m_model, &OnboardingViewModel::skipServerStep);
    skipRow->addWidget(m_skipServer);
    column->addLayout(skipRow);
    column->addStretch(1);
    return page;
}

// The state is needed only for the level meter at the bottom, which is handed it directly;
// everything else on this page goes through the model.
QWidget* OnboardingView::makeSourceStep(broadcast::BroadcasterState& state)
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    // The column has no side margins; each row sets the same 24 pixels itself, so a new row has to
    // bring its own.
    column->setContentsMargins(0, kSourceTopPadding, 0, kSourceSpacing);
    column->setSpacing(kSourceSpacing);

    auto* header = makeRow(nullptr, kSourceRowSpacing);
    header->setContentsMargins(kSourcePadding, 0, kSourcePadding, 0);
    const QFont headline = Theme::font(Role::headline);
    m_sourceIcon = new QLabel(page);
    m_sourceIcon->setFixedSize(symbolSize(headline), symbolSize(headline));
    header->addWidget(m_sourceIcon);
    header->addWidget(makePlainLabel(headline, page, text(ob::kSourceTitle)));
    header->addStretch(1);
    m_refresh = new QPushButton(text(ob::kRefreshText), page);
    m_refresh->setFont(Theme::font(Role::caption));
    connect(m_refresh, &QPushButton::clicked, m_model, &OnboardingViewModel::refreshSources);
    header->addWidget(m_refresh);
    column->addLayout(header);

    m_sourceExplanation =
        makeWrappedLabel(Theme::font(Role::caption), page, text(ob::kSourceExplanation));
    m_sourceExplanation->setContentsMargins(kSourcePadding, 0, kSourcePadding, 0);
    column->addWidget(m_sourceExplanation);

    m_sources = new QListWidget(page);
    m_sources->setAlternatingRowColors(true);
    // The check mark shows the choice; a highlight would hide it. The keyboard moves the current
    // row, and with it the choice.
    m_sources->setSelectionMode(QAbstractItemView::NoSelection);
    m_sources->setAccessibleName(text(ob::kSourceTitle));
    auto* listRow = makeRow(nullptr, 0);
    listRow->setContentsMargins(kSourcePadding, 0, kSourcePadding, 0);
    listRow->addWidget(m_sources);
    column->addLayout(listRow, 1);
    // A click, or the arrow keys, choose the row's source.
    connect(m_sources, &QListWidget::currentRowChanged, m_model, [this](int row) {
        // Row -1 means that there is no current row, as in an empty list. The row number is looked
        // up in the sources the list was last filled from, so that list has to match the rows at
        // all times.
        if (row >= 0 && row < m_listedSources.size()) {
            m_model->selectSource(m_listedSources.at(row));
        }
    });

    // Sits below the list so that the level can be watched while a source is being chosen.
    auto* meter = new LevelMeterView(state, page);
    auto* meterRow = makeRow(nullptr, 0);
    meterRow->setContentsMargins(kSourcePadding, 0, kSourcePadding, 0);
    meterRow->addWidget(meter);
    column->addLayout(meterRow);
    return page;
}

QWidget* OnboardingView::makeQualityStep()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(kQualitySpacing);
    column->addStretch(1);
    m_qualityIcon = new QLabel(page);
    m_qualityIcon->setFixedSize(kQualitySymbolSize, kQualitySymbolSize);
    column->addWidget(m_qualityIcon, 0, Qt::AlignHCenter);
    column->addWidget(makeCentredLabel(
        Theme::font(Role::title2, QFont::DemiBold), page, text(ob::kQualityTitle)));
    m_qualityExplanation =
        makeCentredLabel(Theme::font(Role::body), page, text(ob::kQualityExplanation));
    m_qualityExplanation->setFixedWidth(kTextWidth);
    column->addLayout(centredRow(m_qualityExplanation));

    // The labels are read once, while the page is built, and render() later changes only the
    // selected segment. Their order has to match kPresets, because the index of a pressed segment
    // picks the preset from there.
    m_presets = new SegmentedPicker(
        m_model->presentation().quality.presetLabels, text(ob::kQualityPickerTitle), page);
    connect(m_presets, &SegmentedPicker::activated, m_model, [this](int index) {
        if (index >= 0 && index < int(ob::kPresets.size())) {
            m_model->setPreset(ob::kPresets.at(std::size_t(index)));
        }
    });
    column->addWidget(m_presets, 0, Qt::AlignHCenter);

    auto* panel = new Card(page);
    // The card adds no margin of its own, so the 16 pixels of the inner layout are the whole
    // padding.
    panel->setContentsMargins(0, 0, 0, 0);
    auto* details = new QVBoxLayout(panel);
    details->setContentsMargins(kDetailPadding, kDetailPadding, kDetailPadding, kDetailPadding);
    details->setSpacing(kDetailSpacing);
    // Builds one row of label and value. The label joins m_detailLabels, through which
    // renderColours() tints it; the value's label goes back through the pointer, so that render()
    // can fill it later. The equally wide digits keep a changing figure from shifting.
    const auto addDetail = [&](const char16_t* label, QLabel** value) {
        auto* row = makeRow(nullptr, 0);
        QLabel* name = makePlainLabel(Theme::font(Role::caption), panel, text(label));
        name->setFixedWidth(kDetailLabelWidth);
        m_detailLabels.append(name);
        row->addWidget(name);
        *value = makePlainLabel(Theme::monospacedDigits(Role::caption, QFont::Medium), panel);
        row->addWidget(*value);
        row->addStretch(1);
        details->addLayout(row);
    };
    // The codec is written here once and render() does not touch it, so its label needs no member.
    QLabel* codec = nullptr;
    addDetail(ob::kCodecLabel, &codec);
    codec->setText(m_model->presentation().quality.codec);
    addDetail(ob::kBitrateLabel, &m_bitrate);
    addDetail(ob::kUploadLabel, &m_upload);
    details->addWidget(makeDivider(panel));
    m_presetDescription = makeCentredLabel(Theme::font(Role::caption), panel, {});
    details->addWidget(m_presetDescription);
    auto* panelRow = makeRow(nullptr, 0);
    panelRow->setContentsMargins(kQualityPanelMargin, 0, kQualityPanelMargin, 0);
    panelRow->addWidget(panel);
    column->addLayout(panelRow);
    column->addStretch(1);
    return page;
}

QWidget* OnboardingView::makeFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(kFooterHorizontalPadding,
                            kFooterVerticalPadding,
                            kFooterHorizontalPadding,
                            kFooterVerticalPadding);
    row->setSpacing(kFooterButtonSpacing);
    m_skipSetup = new QPushButton(text(ob::kSkipSetupText), footer);
    m_skipSetup->setFlat(true);
    m_skipSetup->setFont(Theme::font(Role::caption));
    // Push buttons in a dialog become the default while they have the focus, unless this is turned
    // off. Without it, Return would press "Skip Setup" or "Back" as soon as Tab had reached them,
    // and not the forward button.
    m_skipSetup->setAutoDefault(false);
    connect(m_skipSetup, &QPushButton::clicked, m_model, &OnboardingViewModel::skip);
    row->addWidget(m_skipSetup);
    row->addStretch(1);
    m_dots = new StepDots(footer);
    row->addWidget(m_dots);
    row->addStretch(1);
    m_back = new QPushButton(text(ob::kBackText), footer);
    m_back->setAutoDefault(false);
    // "Back" and "Next" move between the steps with a cross-fade; "Skip for now" jumps.
    connect(m_back, &QPushButton::clicked, m_model, [this] {
        // The scope lasts to the end of the handler. A render() that the model sets off during
        // back() finds it through MotionScope::current() and hands it to showPage(); a page change
        // outside such a scope gets no cross-fade from here.
        const MotionScope stepping(motion::kWizardStep);
        m_model->back();
    });
    row->addWidget(m_back);
    m_forward = new QPushButton(footer);
    m_forward->setDefault(true);
    connect(m_forward, &QPushButton::clicked, m_model, [this] {
        // Decided by the presentation on screen, the same one that gave the button its text, so
        // that the button does what it says at that moment.
        if (m_shown.footer.forwardFinishes) {
            m_model->finish();
        } else {
            const MotionScope stepping(motion::kWizardStep);
            m_model->next();
        }
    });
    row->addWidget(m_forward);
    return footer;
}

// Writes the whole presentation into the widgets, whatever has changed, so each step here has to
// be harmless when nothing differs. The order matters at the end: the presentation is stored
// first, then the colours are drawn from it, then the focus moves.
void OnboardingView::render()
{
    const OnboardingPresentation shown = m_model->presentation();
    // Worked out before m_shown is overwritten below. The first rendering counts as a change too,
    // so that the opening step gets its focus.
    const bool stepChanged = !m_rendered || shown.step != m_shown.step;

    showPage(*m_steps, int(shown.step), MotionScope::current());

    const OnboardingServerFields& fields = m_model->fields();
    showText(m_server, fields.serverURL);
    m_serverReason->setReason(shown.serverFieldProblem);
    showText(m_port, fields.port);
    showText(m_mountpoint, fields.mountpoint);
    showText(m_username, fields.username);
    showText(m_streamKey, fields.streamKey);
    m_testButton->setEnabled(shown.testButtonEnabled);
    m_testProgress->setVisible(shown.showTestProgress);
    // Icon and text come and go together; the icon's picture and the text's colour follow in
    // renderColours().
    m_resultIcon->setVisible(shown.testResult.has_value());
    m_resultText->setVisible(shown.testResult.has_value());
    m_resultText->setText(shown.testResult ? shown.testResult->text : QString());

    renderSources(shown);

    m_presets->setCurrentIndex(shown.quality.selectedPreset);
    m_bitrate->setText(shown.quality.bitrate);
    m_upload->setText(shown.quality.estimatedUpload);
    m_presetDescription->setText(shown.quality.description);

    // A banner that comes shows what it says from its first frame; one that leaves keeps what it
    // said until it has gone.
    if (shown.errorBanner) {
        m_errorBannerView->setPresentation(*shown.errorBanner);
    }
    m_errorPlace->setRevealed(shown.errorBanner.has_value());

    m_dots->setDots(shown.footer.dots);
    m_back->setVisible(shown.footer.showBack);
    m_forward->setText(shown.footer.forwardText);

    // Has to come before renderColours(), which takes the test result's symbol and colour from
    // m_shown; the other way round, they would lag one change behind.
    m_shown = shown;
    m_rendered = true;
    renderColours();
    // The focus moves only with the step. If every rendering moved it, a keystroke in the port
    // field would throw the cursor back to the server field.
    if (stepChanged) {
        focusStep(shown.step);
    }
}

// Builds new rows only when the sources differ from those listed. When only the choice changes,
// the rows stay and the check marks are switched, so the list keeps its scroll position and its
// widgets.
void OnboardingView::renderSources(const OnboardingPresentation& shown)
{
    // Clearing the list and setting the current row both send currentRowChanged, which would reach
    // the model as a choice made by the user.
    const QSignalBlocker quiet(m_sources);
    QList<model::AudioSource> sources;
    for (const auto& row : shown.sourceRows) {
        sources.append(row.source);
    }
    // The second test makes sure that there is one check mark for each row, since the loop below
    // reads m_rowChecks by the row's index.
    if (sources != m_listedSources || m_rowChecks.size() != shown.sourceRows.size()) {
        // A new list: new rows. The old rows' widgets go at once, so none lingers on screen
        // until its deferred deletion.
        for (int i = 0; i < m_sources->count(); ++i) {
            delete m_sources->itemWidget(m_sources->item(i));
        }
        m_sources->clear();
        m_rowChecks.clear();
        for (const OnboardingSourceRow& row : shown.sourceRows) {
            auto* item = new QListWidgetItem(m_sources);
            // The item has no text of its own, as its widget draws the row, so screen readers get
            // the name through this role.
            item->setData(Qt::AccessibleTextRole, row.name);
            QLabel* check = nullptr;
            QWidget* widget = makeSourceRow(row, m_sources, check);
            // The list does not measure the widget placed on an item; without the hint the row
            // would not get the height of its two lines.
            item->setSizeHint(widget->sizeHint());
            m_sources->setItemWidget(item, widget);
            m_rowChecks.append(check);
        }
        m_listedSources = sources;
    }
    // Stays -1 when no source is chosen, and setCurrentRow(-1) then leaves the list without a
    // current row.
    int selected = -1;
    for (qsizetype i = 0; i < shown.sourceRows.size(); ++i) {
        const bool isSelected = shown.sourceRows.at(i).isSelected;
        m_rowChecks.at(i)->setVisible(isSelected);
        if (isSelected) {
            selected = int(i);
        }
    }
    m_sources->setCurrentRow(selected);
}

// Sets whatever has a colour fixed into it, the pixmaps and the labels' own text colours, from the
// dialog's present palette. It runs at the end of every render(), so a widget added with a fixed
// tint belongs here and not in its builder.
void OnboardingView::renderColours()
{
    const QPalette& colours = palette();
    const qreal ratio = devicePixelRatioF();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    const QColor accent = Theme::color(ThemeColor::accent, colours);
    m_avatar->setPixmap(avatarPixmap(kAvatarSize, ratio));
    setTextColour(m_welcomeSubtitle, secondary);
    setTextColour(m_welcomeBody, secondary);

    // Without a result the icon and text are hidden, so their old colours may stay.
    if (m_shown.testResult) {
        const QColor tint = Theme::textColor(m_shown.testResult->colour, colours);
        m_resultIcon->setPixmap(
            IconProvider::pixmap(m_shown.testResult->symbol, m_resultIcon->size(), tint, ratio));
        m_resultText->setTextColor(tint);
    }
    // A button draws its text in the ButtonText role, so the role has to be named here and for
    // "Skip Setup" below.
    setTextColour(m_skipServer, secondary, QPalette::ButtonText);

    m_sourceIcon->setPixmap(IconProvider::pixmap(text(ob::kSourceTitleSymbol),
                                                 m_sourceIcon->size(),
                                                 Theme::color(ThemeColor::label, colours),
                                                 ratio));
    m_refresh->setIcon(
        IconProvider::icon(text(ob::kRefreshSymbol), Theme::color(ThemeColor::label, colours)));
    setTextColour(m_sourceExplanation, secondary);

    m_qualityIcon->setPixmap(
        IconProvider::pixmap(text(ob::kQualitySymbol), m_qualityIcon->size(), accent, ratio));
    setTextColour(m_qualityExplanation, secondary);
    for (QLabel* label : m_detailLabels) {
        setTextColour(label, secondary);
    }
    setTextColour(m_presetDescription, secondary);

    setTextColour(m_skipSetup, secondary, QPalette::ButtonText);
    setProminent(m_forward);
}

// Puts the keyboard where the step needs it: on the first field of the server step, on the list of
// sources, where the arrow keys choose at once, and on the forward button for the steps that can
// simply be passed.
void OnboardingView::focusStep(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome:
    case OnboardingStep::quality:
        m_forward->setFocus();
        break;
    case OnboardingStep::server:
        m_server->setFocus();
        break;
    case OnboardingStep::audioSource:
        m_sources->setFocus();
        break;
    }
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    // The wizard ends by "Finish" or "Skip Setup" only; Esc has nothing to cancel.
    if (event->matches(QKeySequence::Cancel)) {
        // QDialog would answer this key by rejecting the dialog. Accepting the event also keeps it
        // from travelling on to the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A palette or style change can arrive while the constructor is still building, when render()
// would reach for widgets that do not exist yet; m_rendered keeps it out until the first rendering
// is done.
void OnboardingView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (m_rendered &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        // The source rows draw their symbols in the palette's colours: build them anew.
        m_listedSources.clear();
        // With the kept list emptied, renderSources() sees any present sources as new and builds
        // their rows in the new colours. The step is unchanged, so focusStep() is not called.
        render();
    }
}

} // namespace zelvor::ui
