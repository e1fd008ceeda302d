#include "ui/kit/screenshot_harness.h"

#include "ui/kit/animation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImageWriter>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

const QString kFontFamily = u"DejaVu Sans"_s;
constexpr int kFontPointSize = 10;
/// Rounds of event processing in a row that change nothing before a picture: a layout's request
/// can post further requests (a label's new height changes its parent's), so one round is not
/// always enough.
constexpr int kSettleRounds = 3;
/// How long one round waits for news from the window system, and how long all of them may take:
/// a window manager maps a window, and may resize it, a moment after it was shown.
constexpr int kSettleRoundMilliseconds = 10;
constexpr int kSettleLimitMilliseconds = 5000;

/// Lets `widget` settle: its window on the screen, and its size and size hints unchanged for a
/// few rounds of events.
void settle(QWidget& widget)
{
    const auto shape = [&widget] {
        return std::array{widget.size(), widget.sizeHint(), widget.minimumSizeHint()};
    };
    const auto onScreen = [&widget] {
        const QWindow* handle = widget.window()->windowHandle();
        return handle == nullptr || handle->isExposed();
    };
    QElapsedTimer waited;
    waited.start();
    auto before = shape();
    int unchanged = 0;
    while (unchanged < kSettleRounds && waited.elapsed() < kSettleLimitMilliseconds) {
        QCoreApplication::sendPostedEvents();
        QEventLoop round;
        QTimer::singleShot(kSettleRoundMilliseconds, &round, &QEventLoop::quit);
        round.exec();
        const auto now = shape();
        unchanged = now == before && onScreen() ? unchanged + 1 : 0;
        before = now;
    }
}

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
    // Every picture shows its window settled: transitions and glides end where they would.
    Animations::setEnabled(false);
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
    settle(widget);
    // A widget smaller than its content squashes it: a picture of that would mislead.
    const QSize needed = widget.minimumSizeHint();
    if (widget.width() < needed.width() || widget.height() < needed.height()) {
        return fail(u"it is %1 \u00d7 %2, smaller than the %3 \u00d7 %4 its content needs"_s.arg(
            QString::number(widget.width()),
            QString::number(widget.height()),
            QString::number(needed.width()),
            QString::number(needed.height())));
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
