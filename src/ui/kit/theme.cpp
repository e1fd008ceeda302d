#include "ui/kit/theme.h"

#include <QFontDatabase>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

namespace zelvor::ui {

namespace {

/// Secondary and tertiary text: the label colour at these opacities at least, more where the
/// palette's backgrounds need it for the text to be read (see readableOpacity()).
constexpr qreal kSecondaryLabelOpacity = 0.55;
constexpr qreal kTertiaryLabelOpacity = 0.3;
/// The contrast each kind of text reaches on the window's and the cards' backgrounds: tertiary
/// text as much as any text must (4.5:1), secondary text more, so the two stay apart.
constexpr double kTertiaryContrast = 4.6;
constexpr double kSecondaryContrast = 7.0;

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

/// `colour` as it shows over the opaque `background`.
QColor composed(const QColor& colour, const QColor& background)
{
    const double alpha = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * alpha + background.redF() * (1.0 - alpha)),
                            float(colour.greenF() * alpha + background.greenF() * (1.0 - alpha)),
                            float(colour.blueF() * alpha + background.blueF() * (1.0 - alpha)));
}

/// The backgrounds text stands on: the window's and the cards' (and fields').
std::array<QColor, 2> textBackgrounds(const QPalette& palette)
{
    return {palette.color(QPalette::Window), palette.color(QPalette::Base)};
}

/// Whether a background is light: text on it is made darker to be read, not lighter.
bool isLight(const QColor& background)
{
    constexpr int kLightBackground = 128;
    return background.lightness() > kLightBackground;
}

/// The last few answers to a question about colours: painters ask the same of the same palette
/// many times a second, and each answer takes a search. Main thread only.
template <typename Question, typename Answer>
class RecentAnswers
{
public:
    std::optional<Answer> find(const Question& question) const
    {
        for (std::size_t i = 0; i < m_size; ++i) {
            if (m_entries[i].first == question) {
                return m_entries[i].second;
            }
        }
        return std::nullopt;
    }

    Answer remember(const Question& question, Answer answer)
    {
        m_entries[m_next] = {question, answer};
        m_next = (m_next + 1) % m_entries.size();
        m_size = std::min(m_size + 1, m_entries.size());
        return answer;
    }

private:
    std::array<std::pair<Question, Answer>, 16> m_entries{};
    std::size_t m_next = 0;
    std::size_t m_size = 0;
};

/// A text colour asked for against a palette's two backgrounds.
struct ColourQuestion
{
    QRgb text = 0;
    QRgb window = 0;
    QRgb base = 0;
    double ratio = 0.0;

    friend bool operator==(const ColourQuestion&, const ColourQuestion&) = default;
};

ColourQuestion question(const QColor& text, const QPalette& palette, double ratio)
{
    return {text.rgba(),
            palette.color(QPalette::Window).rgba(),
            palette.color(QPalette::Base).rgba(),
            ratio};
}

/// The least opacity at which `text` reaches `ratio` against every background in `palette`
/// that lies on the same side (light or dark) as its window, found by halving.
qreal readableOpacity(const QColor& text, const QPalette& palette, double ratio)
{
    static RecentAnswers<ColourQuestion, qreal> answers;
    const ColourQuestion asked = question(text, palette, ratio);
    if (const std::optional<qreal> known = answers.find(asked)) {
        return *known;
    }
    const QColor window = palette.color(QPalette::Window);
    const auto reads = [&](qreal opacity) {
        for (const QColor& background : textBackgrounds(palette)) {
            if (isLight(background) == isLight(window) &&
                Theme::contrast(composed(Theme::withOpacity(text, opacity), background),
                                background) < ratio) {
                return false;
            }
        }
        return true;
    };
    if (!reads(1.0)) {
        return answers.remember(asked, 1.0);
    }
    qreal low = 0.0;
    qreal high = 1.0;
    for (int i = 0; i < 12; ++i) {
        const qreal middle = (low + high) / 2;
        (reads(middle) ? high : low) = middle;
    }
    return answers.remember(asked, high);
}

/// Each text style's size relative to the application font's (body).
qreal scale(Theme::FontRole role)
{
    using Role = Theme::FontRole;
    switch (role) {
    case Role::largeTitle:
        return 2.0;
    case Role::title:
        return 1.7;
    case Role::title2:
        return 1.4;
    case Role::title3:
        return 1.25;
    case Role::headline:
    case Role::body:
        return 1.0;
    case Role::callout:
        return 0.95;
    case Role::subheadline:
        return 0.9;
    case Role::footnote:
    case Role::caption:
        return 0.85;
    case Role::caption2:
        return 0.8;
    }
    return 1.0;
}

/// `font` resized for the role from `base` (the application font) and given the weight.
QFont styled(QFont font, const QFont& base, Theme::FontRole role, QFont::Weight weight)
{
    const qreal factor = scale(role);
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else {
        font.setPixelSize(std::max(1, qRound(base.pixelSize() * factor)));
    }
    if (role == Theme::FontRole::headline) {
        weight = std::max(weight, QFont::Bold);
    }
    font.setWeight(weight);
    return font;
}

} // namespace

QColor Theme::color(ThemeColor name, const QPalette& palette)
{
    switch (name) {
    case ThemeColor::green:
        return QColor(0x2f, 0xb8, 0x4f);
    case ThemeColor::yellow:
        return QColor(0xf5, 0xc4, 0x00);
    case ThemeColor::orange:
        return QColor(0xf2, 0x8c, 0x00);
    case ThemeColor::red:
        // Deep enough that white text reads on it, and it reads on light backgrounds.
        return QColor(0xd7, 0x00, 0x15);
    case ThemeColor::darkRed:
        return QColor::fromRgbF(0.6F, 0.0F, 0.0F);
    case ThemeColor::grey:
        return QColor(0x8a, 0x8a, 0x8f);
    case ThemeColor::purple:
        return QColor(0xa5, 0x4f, 0xd6);
    case ThemeColor::blue:
        return QColor(0x0a, 0x74, 0xf0);
    case ThemeColor::accent:
        return palette.color(QPalette::Highlight);
    case ThemeColor::white:
        return QColor(Qt::white);
    case ThemeColor::darkText:
        return QColor(0x1d, 0x1d, 0x1f);
    case ThemeColor::label:
        return palette.color(QPalette::WindowText);
    case ThemeColor::secondaryLabel: {
        const QColor label = palette.color(QPalette::WindowText);
        return withOpacity(
            label,
            std::max(kSecondaryLabelOpacity, readableOpacity(label, palette, kSecondaryContrast)));
    }
    case ThemeColor::tertiaryLabel: {
        const QColor label = palette.color(QPalette::WindowText);
        return withOpacity(
            label,
            std::max(kTertiaryLabelOpacity, readableOpacity(label, palette, kTertiaryContrast)));
    }
    case ThemeColor::windowBackground:
        return palette.color(QPalette::Window);
    case ThemeColor::controlBackground:
    case ThemeColor::textBackground:
        // Base, the background of lists and entry fields, for cards of controls too: it is what
        // a grouped box of controls stands on, and palettes set it apart from Window (white on
        // grey in light ones). AlternateBase is meant for every other row of a list and is often
        // within a shade of Window, so a card drawn in it would barely show.
        return palette.color(QPalette::Base);
    case ThemeColor::separator:
        return palette.color(QPalette::Mid);
    }
    return palette.color(QPalette::WindowText);
}

QFont Theme::font(FontRole role, QFont::Weight weight)
{
    const QFont base = QApplication::font();
    return styled(base, base, role, weight);
}

QFont Theme::monospacedDigits(FontRole role, QFont::Weight weight)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::Monospace);
    return styled(fixed, QApplication::font(), role, weight);
}

QColor Theme::textColor(ThemeColor name, const QPalette& palette)
{
    QColor colour = color(name, palette);
    // Text on fills of its own (white, near-black) is not measured against the window.
    if (name == ThemeColor::white || name == ThemeColor::darkText) {
        return colour;
    }
    static RecentAnswers<ColourQuestion, QColor> answers;
    const ColourQuestion asked = question(colour, palette, kTextContrast);
    if (const std::optional<QColor> known = answers.find(asked)) {
        return *known;
    }
    // Toward black on light backgrounds, toward white on dark ones, a step at a time, until the
    // text reaches 4.5:1 on the window and on the cards.
    const QColor window = palette.color(QPalette::Window);
    const QColor goal = isLight(window) ? QColor(Qt::black) : QColor(Qt::white);
    const auto reads = [&](const QColor& text) {
        for (const QColor& background : textBackgrounds(palette)) {
            if (isLight(background) == isLight(window) &&
                contrast(composed(text, background), background) < kTextContrast) {
                return false;
            }
        }
        return true;
    };
    constexpr int kSteps = 20;
    const QColor start = colour;
    for (int step = 1; step <= kSteps && !reads(colour); ++step) {
        const double share = double(step) / kSteps;
        colour = QColor::fromRgbF(float(start.redF() + (goal.redF() - start.redF()) * share),
                                  float(start.greenF() + (goal.greenF() - start.greenF()) * share),
                                  float(start.blueF() + (goal.blueF() - start.blueF()) * share),
                                  start.alphaF());
    }
    return answers.remember(asked, colour);
}

// Styles draw a button's fill lighter and softer than its palette colour (Fusion by up to a fifth,
// and with a quarter of its saturation taken away), so the fills are deep enough that white text
// still reads on what is drawn. How much deeper than the colour each is, in QColor::darker's
// percent:
constexpr int kProminentDarkening = 175;
constexpr int kDestructiveDarkening = 140;

QColor Theme::prominentFill(const QPalette& palette)
{
    return color(ThemeColor::accent, palette).darker(kProminentDarkening);
}

QColor Theme::destructiveFill(const QPalette& palette)
{
    return color(ThemeColor::red, palette).darker(kDestructiveDarkening);
}

double Theme::contrast(const QColor& first, const QColor& second)
{
    const auto luminance = [](const QColor& colour) {
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QPalette Theme::readableSelection(QPalette palette)
{
    const auto legibility = [&palette](QPalette::ColorGroup group) {
        return contrast(palette.color(group, QPalette::HighlightedText),
                        palette.color(group, QPalette::Highlight));
    };
    if (legibility(QPalette::Inactive) < std::min(kTextContrast, legibility(QPalette::Active))) {
        for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
            palette.setBrush(QPalette::Inactive, role, palette.brush(QPalette::Active, role));
        }
    }
    return palette;
}

QColor Theme::withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return color;
}

} // namespace zelvor::ui
