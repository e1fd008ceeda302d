#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zelvor::ui {

/// `text` broken into the lines it takes in `font` at `width` pixels: at word boundaries where it
/// can, anywhere in a word too long for a line, and at every line break. Trailing line breaks
/// and each line's trailing spaces are dropped. With `maxLines` above 0, at most that many
/// lines: the last one then holds the rest of the text, its paragraphs joined by spaces, cut to
/// the width and ending in "…" when some of it does not fit. Empty text has no lines.
///
/// Thread: main (it measures with the application's fonts).
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);

/// Plain text, never read as markup (it may come from a server or another program), wrapped to
/// the widget's width in the widget's font and cut after `maxLines` lines with "…". Its height
/// follows its width (heightForWidth), so a layout may make it narrower than its text. Assistive
/// technology reads the whole text unless the caller gave it an accessible name.
///
/// Thread: main.
class ElidedLabel final : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    /// At most this many lines; 0 (the default) for as many as the text takes.
    void setMaxLines(int maxLines);
    int maxLines() const { return m_maxLines; }
    /// The text's colour; an invalid colour (the default) follows the palette.
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    /// Horizontal and vertical alignment of the lines; leading and top by default.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// The lines shown in a content width of `width` pixels.
    const QStringList& lines(int width) const;
    void textLayoutChanged();
    int linesHeight(int lineCount) const;

    QString m_text;
    int m_maxLines = 0;
    QColor m_textColor;
    Qt::Alignment m_alignment = Qt::AlignLeading | Qt::AlignTop;
    mutable int m_linesWidth = -1;
    mutable QStringList m_lines;
};

} // namespace zelvor::ui
