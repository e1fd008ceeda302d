/*
 * Breaks a text into lines and paints them itself. elidedLines does the breaking, and lines()
 * keeps its result for one width; heightForWidth and paintEvent both go through lines(), so the
 * height asked for matches what is drawn. Whatever moves the line breaks (text, line limit, font)
 * must call textLayoutChanged to drop that result, while colour and alignment only need a repaint.
 */
#include "ui/kit/elided_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

const QString kEllipsis = u"\u2026"_s;
/// How much of the rest of a text the last line measures: far more than a line holds, so that
/// an enormous text costs no more than a long one.
constexpr qsizetype kMeasuredRest = 1000;
/// A preferred width of about this many average characters, however long the text.
constexpr int kPreferredCharacters = 60;

/// The rest of the text from the last shown line on, as one line, cut to `width` with "…".
QString lastLine(QString rest, bool moreBeyond, const QFontMetricsF& metrics, qreal width)
{
    if (rest.size() > kMeasuredRest) {
        rest.truncate(kMeasuredRest);
        moreBeyond = true;
    }
    QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
    // elidedText returns a text that fits unchanged and ends a cut one in "…". A text that ends in
    // "…" by itself passes as cut, which spares it a second one.
    if (!moreBeyond || shown.endsWith(kEllipsis)) {
        return shown;
    }
    // All that was measured fits, yet text beyond it remains: the line still ends in "…".
    return metrics.elidedText(rest + kEllipsis, Qt::ElideRight, width);
}

/// What assistive technology sees of an ElidedLabel: static text named by its whole text.
class ElidedLabelAccessible final : public QAccessibleWidget
{
public:
    explicit ElidedLabelAccessible(ElidedLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<const ElidedLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* makeAccessible(const QString& className, QObject* object)
{
    // For other classes the null result lets Qt go on to its other factories.
    if (className == QLatin1String(ElidedLabel::staticMetaObject.className())) {
        if (auto* label = qobject_cast<ElidedLabel*>(object)) {
            return new ElidedLabelAccessible(label);
        }
    }
    return nullptr;
}

} // namespace

// Lays out paragraph by paragraph until the text or the line limit ends. With a limit of 1 and
// ample width, "a\r\nb\n" becomes the paragraphs "a" and "b"; the first line is also the last
// allowed and "b" is still to come, so the result is the single line "a b", without "…" because
// all of it fits.
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines)
{
    QString normalised = text;
    // The pair goes first: replaced one by one, its two characters would make two breaks and so a
    // blank line.
    normalised.replace(u"\r\n"_s, u"\n"_s);
    normalised.replace(u'\r', u'\n');
    while (normalised.endsWith(u'\n')) {
        normalised.chop(1);
    }
    QStringList lines;
    if (normalised.isEmpty()) {
        return lines;
    }
    // A margin wider than the label can make the width zero or negative; one pixel still lets each
    // line take some text, so the loop ends.
    const qreal available = std::max(width, 1);
    const QFontMetricsF metrics(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QStringList paragraphs = normalised.split(u'\n');
    for (qsizetype index = 0; index < paragraphs.size(); ++index) {
        // An empty paragraph, a blank line, still makes one (empty) line.
        const QString& paragraph = paragraphs[index];
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(available);
            const qsizetype end = line.textStart() + line.textLength();
            // With a limit of 0 no line is the last, and the text is never cut.
            const bool last = maxLines > 0 && lines.size() == maxLines - 1;
            const bool more = end < paragraph.size() || index + 1 < paragraphs.size();
            if (last && more) {
                QString rest = paragraph.mid(line.textStart());
                bool moreBeyond = false;
                for (qsizetype next = index + 1; next < paragraphs.size(); ++next) {
                    // Checked before each addition, so one long paragraph may pass the limit;
                    // lastLine then cuts the text and notes that more remains.
                    if (rest.size() > kMeasuredRest) {
                        moreBeyond = true;
                        break;
                    }
                    // Blank paragraphs are left out, or they would leave a row of spaces in the
                    // joined line.
                    if (!paragraphs[next].isEmpty()) {
                        rest += u' ' + paragraphs[next];
                    }
                }
                layout.endLayout();
                lines.append(lastLine(rest, moreBeyond, metrics, available));
                return lines;
            }
            QString shown = paragraph.mid(line.textStart(), line.textLength());
            // Trailing spaces would shift a centred or right-aligned line to the left.
            while (!shown.isEmpty() && shown.back().isSpace()) {
                shown.chop(1);
            }
            lines.append(shown);
        }
        layout.endLayout();
        if (maxLines > 0 && lines.size() >= maxLines) {
            break;
        }
    }
    return lines;
}

ElidedLabel::ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    // A static local, so the first label installs the factory and later ones do not add it again.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(makeAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled)
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    textLayoutChanged();
    // The text is the accessible name only while none was set; otherwise a new text changes
    // nothing that is read out.
    if (accessibleName().isEmpty() && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void ElidedLabel::setMaxLines(int maxLines)
{
    // A negative limit means none, like 0.
    maxLines = std::max(maxLines, 0);
    if (maxLines != m_maxLines) {
        m_maxLines = maxLines;
        textLayoutChanged();
    }
}

void ElidedLabel::setTextColor(const QColor& color)
{
    if (color != m_textColor) {
        m_textColor = color;
        update();
    }
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    if (alignment != m_alignment) {
        m_alignment = alignment;
        update();
    }
}

bool ElidedLabel::hasHeightForWidth() const
{
    return true;
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // The text wraps inside the margins: at width 200 with 10 on each side it breaks at 180, and
    // three lines of 16 with 5 above and below make 58.
    const auto count = static_cast<int>(lines(width - margins.left() - margins.right()).size());
    return linesHeight(count) + margins.top() + margins.bottom();
}

// As wide as the widest paragraph, up to 60 average characters, and as tall as the text is at that
// width. With characters averaging 7 pixels the cap is 420: a paragraph of 300.2 gives 301,
// rounded up so that it does not wrap for a fraction, and one of 900 gives 420 and wraps.
QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal natural = 0;
    for (const QString& paragraph : m_text.split(u'\n')) {
        natural = std::max(natural, metrics.horizontalAdvance(paragraph.left(kMeasuredRest)));
    }
    const QMargins margins = contentsMargins();
    const int width = std::min(static_cast<int>(std::ceil(natural)),
                               kPreferredCharacters * QFontMetrics(font()).averageCharWidth()) +
                      margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(kEllipsis) + margins.left() + margins.right(),
            linesHeight(1) + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/)
{
    const QRect area = contentsRect();
    const QStringList& shown = lines(area.width());
    QPainter painter(this);
    if (m_textColor.isValid()) {
        painter.setPen(m_textColor);
        // A colour set by the caller has no disabled variant, so opacity shows that state; the
        // palette's colour brings its own.
        if (!isEnabled()) {
            painter.setOpacity(0.5);
        }
    } else {
        painter.setPen(palette().color(foregroundRole()));
    }
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    const int height = linesHeight(static_cast<int>(shown.size()));
    int top = area.top();
    if (m_alignment & Qt::AlignBottom) {
        // QRect's bottom() is the last row inside: for 50 rows from 0 it is 49, so 32 pixels of
        // text start at 18.
        top = area.bottom() + 1 - height;
    } else if (m_alignment & Qt::AlignVCenter) {
        top = area.top() + (area.height() - height) / 2;
    }
    // Turns leading into right where the layout runs from right to left.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(layoutDirection(), m_alignment & Qt::AlignHorizontal_Mask);
    for (const QString& line : shown) {
        painter.drawText(QRect(area.left(), top, area.width(), lineHeight),
                         static_cast<int>(horizontal | Qt::AlignTop | Qt::TextSingleLine),
                         line);
        top += lineHeight;
    }
}

void ElidedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        textLayoutChanged();
    }
    QWidget::changeEvent(event);
}

// Holds one width at a time: a call with another width overwrites the list that an earlier
// reference points to.
const QStringList& ElidedLabel::lines(int width) const
{
    if (width != m_linesWidth) {
        m_lines = elidedLines(m_text, font(), width, m_maxLines);
        m_linesWidth = width;
    }
    return m_lines;
}

void ElidedLabel::textLayoutChanged()
{
    // No label is -1 wide, so the next call breaks the text again; updateGeometry then has the
    // layout ask for the new height.
    m_linesWidth = -1;
    updateGeometry();
    update();
}

int ElidedLabel::linesHeight(int lineCount) const
{
    // An empty label keeps the height of one line, so that filling it in does not move what is
    // below it.
    return std::max(lineCount, 1) * QFontMetrics(font()).lineSpacing();
}

} // namespace zelvor::ui
