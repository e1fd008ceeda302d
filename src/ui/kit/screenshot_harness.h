#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

// What a program that renders the windows to PNG files for review needs: the same look on every
// machine, a way to save a window once its layout has settled, and a check that a picture shows
// something.

namespace zelvor::ui {

/// Gives the application a look that does not depend on the desktop: the Fusion style with its
/// own light palette and DejaVu Sans at 10 points, and no animations (every change shows its
/// end). Stops the program (qFatal) when DejaVu Sans is not installed (Debian's
/// fonts-dejavu-core), since every picture would then differ.
///
/// Thread: main.
void prepareScreenshotApplication(QApplication& application);

/// Shows `widget` if it is hidden, lets it settle (its window on the screen, its size and size
/// hints unchanged for a few rounds of events, within a few seconds) and saves what it shows as
/// `<directory>/<name>.png`, making the directory when needed. `name` is a plain file name (no
/// folder). False, with the reason in `error` (when given), if the file could not be written or
/// the widget is smaller than its minimum size hint, which would show its content squashed.
///
/// Thread: main.
bool saveScreenshot(QWidget& widget, const QString& directory, const QString& name, QString* error);

/// Whether every pixel of `image` has one colour (true also for an empty image).
///
/// Thread: any.
bool isBlank(const QImage& image);

} // namespace zelvor::ui
