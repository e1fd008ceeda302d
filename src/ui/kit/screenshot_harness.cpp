#include "ui/kit/screenshot_harness.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImageWriter>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

const QString kFontFamily = u"DejaVu Sans"_s;
constexpr int kFontPointSize = 10;
/// Rounds of event processing before a picture: a layout's request can post further requests
/// (a label's new height changes its parent's), so one round is not always enough.
constexpr int kSettleRounds = 3;

} // namespace

void prepareScreenshotApplication(QApplication& application)
{
    QStyle* fusion = QStyleFactory::create(u"Fusion"_s);
    if (fusion == nullptr) {
        qFatal("screenshots: the Fusion style is not available");
    }
    QApplication::setStyle(fusion);
    QApplication::setPalette(fusion->standardPalette());
    if (!QFontDatabase::families().contains(kFontFamily)) {
        qFatal("screenshots: the font \"%s\" is not installed (Debian package fonts-dejavu-core)",
               qUtf8Printable(kFontFamily));
    }
    QFont font(kFontFamily, kFontPointSize);
    font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    QApplication::setFont(font);
    if (QFontInfo(QApplication::font()).family() != kFontFamily) {
        qFatal("screenshots: asked for the font \"%s\" and got \"%s\"",
               qUtf8Printable(kFontFamily),
               qUtf8Printable(QFontInfo(QApplication::font()).family()));
    }
    Q_UNUSED(application)
}

bool saveScreenshot(QWidget& widget, const QString& directory, const QString& name, QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name == u".."_s) {
        return fail(u"\"%1\" is not a plain file name"_s.arg(name));
    }
    if (!QDir().mkpath(directory)) {
        return fail(u"cannot make the folder %1"_s.arg(directory));
    }
    if (!widget.isVisible()) {
        widget.show();
    }
    for (int round = 0; round < kSettleRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const QString path = QDir(directory).filePath(name + u".png"_s);
    QImageWriter writer(path, "png");
    if (!writer.write(widget.grab().toImage())) {
        return fail(u"cannot write %1: %2"_s.arg(path, writer.errorString()));
    }
    return true;
}

bool isBlank(const QImage& image)
{
    if (image.isNull()) {
        return true;
    }
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        if (std::any_of(
                line, line + pixels.width(), [first](QRgb pixel) { return pixel != first; })) {
            return false;
        }
    }
    return true;
}

} // namespace zelvor::ui
