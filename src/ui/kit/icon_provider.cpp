/*
 * Turns symbol names into tinted pixmaps and icons. An icon holds only the name and the tint: its
 * engine calls IconProvider::pixmap() whenever a size is asked for, which looks in QPixmapCache
 * and renders the SVG on a miss. The SVG text is kept apart from the pixmaps, by name alone, so a
 * new size or colour does not read the resource again.
 */
#include "ui/kit/icon_provider.h"

#include "common/logging.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

ZELVOR_LOGGING_CATEGORY(lcIconProvider, "IconProvider")

namespace {

const QString kResourceFolder = u":/zelvor/icons"_s;

/// Shown for a symbol without a drawing: a question mark in a circle.
const QByteArray kFallback = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<circle cx="12" cy="12" r="9.5" fill="none" stroke="currentColor" stroke-width="1.8"/>
<path d="M9.2 9.5a2.8 2.8 0 1 1 4.3 2.4c-.9.6-1.5 1.1-1.5 2.3" fill="none" stroke="currentColor"
 stroke-width="1.8" stroke-linecap="round"/>
<circle cx="12" cy="17.3" r="1.2" fill="currentColor"/></svg>)";

/// How much of the tint's opacity a disabled icon keeps.
constexpr qreal kDisabledOpacity = 0.35;

/// A symbol's resource path; empty for a name that could reach outside the icons' folder.
QString resourcePath(const QString& symbol)
{
    // The empty path returned here makes has() answer false and source() use the fallback.
    if (symbol.isEmpty() || symbol.contains(u'/') || symbol.contains(u'\\')) {
        return {};
    }
    return kResourceFolder + u'/' + symbol + u".svg"_s;
}

/// The symbol's drawing, or the fallback (reported once per name).
QByteArray source(const QString& symbol)
{
    // Entries stay until the program ends and there is no lock, so calls must keep to one thread.
    static QHash<QString, QByteArray> loaded;
    if (const auto found = loaded.constFind(symbol); found != loaded.cend()) {
        return found.value();
    }
    QByteArray drawing;
    QFile file(resourcePath(symbol));
    if (!file.fileName().isEmpty() && file.open(QIODevice::ReadOnly)) {
        drawing = file.readAll();
    }
    if (drawing.isEmpty()) {
        qCDebug(lcIconProvider,
                "no drawing for the symbol \"%s\"; showing a question mark",
                qUtf8Printable(symbol));
        drawing = kFallback;
    }
    // The fallback is stored too, which is why a missing drawing is looked for and reported just
    // once.
    loaded.insert(symbol, drawing);
    return drawing;
}

/// The drawing in `tint`, `pixels` big.
QImage render(const QString& symbol, QSize pixels, const QColor& tint)
{
    QByteArray drawing = source(symbol);
    // The colour goes in as text, without its alpha: a half-transparent red is written as #ff0000,
    // and its alpha of 128 is applied to the finished image below.
    drawing.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(drawing);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    if (tint.alpha() < 255) {
        // Applied to the finished drawing, so that where strokes overlap the icon is no darker.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // DestinationIn keeps the image's own colours and multiplies their opacity by the fill's
        // alpha, so 128 leaves about half.
        painter.fillRect(image.rect(), QColor(0, 0, 0, tint.alpha()));
    }
    return image;
}

/// Draws the symbol at whatever size and pixel ratio it is asked for.
class SymbolIconEngine final : public QIconEngine
{
public:
    SymbolIconEngine(QString symbol, QColor tint) : m_symbol(std::move(symbol)), m_tint(tint) {}

    // QIcon calls this when a shared icon is about to be changed; the copy needs only the name and
    // the tint.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_tint); }

    QString key() const override { return u"zelvor.symbol"_s; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/) override
    {
        return IconProvider::pixmap(m_symbol, size, tint(mode));
    }

    QPixmap
    scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/, qreal scale) override
    {
        return IconProvider::pixmap(m_symbol, size, tint(mode), scale);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The target's pixel ratio decides how many pixels are rendered, so the drawing is not
        // scaled up on a dense screen.
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

private:
    QColor tint(QIcon::Mode mode) const
    {
        return mode == QIcon::Disabled ? Theme::withOpacity(m_tint, kDisabledOpacity) : m_tint;
    }

    QString m_symbol;
    QColor m_tint;
};

} // namespace

QIcon IconProvider::icon(const QString& symbol, const QColor& tint)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(symbol, tint));
}

QPixmap IconProvider::pixmap(const QString& symbol,
                             QSize logicalSize,
                             const QColor& tint,
                             qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounded to the nearest pixel: 15 at a ratio of 1.5 is 22.5 and gives 23. At least one pixel
    // each way, since a QPainter cannot draw on an empty image.
    const QSize pixels(std::max(1, static_cast<int>(std::lround(logicalSize.width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(logicalSize.height() * ratio))));
    // The ratio is part of the key beside the pixel size: 16 at ratio 2 and 32 at ratio 1 both
    // have 32 pixels but are separate entries. The colour includes its alpha, as that changes the
    // pixels too.
    const QString key = u"zelvor.symbol/%1/%2x%3/%4/%5"_s.arg(symbol)
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(tint.name(QColor::HexArgb))
                            .arg(ratio);
    QPixmap cached;
    if (!QPixmapCache::find(key, &cached)) {
        cached = QPixmap::fromImage(render(symbol, pixels, tint));
        QPixmapCache::insert(key, cached);
    }
    // The pixmap went into the cache before its ratio was set, so the ratio is set here for a hit
    // and a miss alike.
    cached.setDevicePixelRatio(ratio);
    return cached;
}

bool IconProvider::has(const QString& symbol)
{
    const QString path = resourcePath(symbol);
    return !path.isEmpty() && QFile::exists(path);
}

QStringList IconProvider::symbols()
{
    QStringList names = QDir(kResourceFolder).entryList({u"*.svg"_s}, QDir::Files);
    for (QString& name : names) {
        name.chop(4);
    }
    // Sorted again because the folder's order included the suffix: "a-b.svg" comes before "a.svg"
    // by character code, but "a" comes before "a-b".
    names.sort();
    return names;
}

} // namespace zelvor::ui
