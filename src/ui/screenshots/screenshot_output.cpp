/*
 * Saves a widget's picture, reads the file back to check it, and reports the outcome on the
 * console.
 */
#include "ui/screenshots/screenshot_output.h"

#include "ui/kit/screenshot_harness.h"

#include <QDir>
#include <QImage>

#include <cstdio>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

bool saveChecked(QWidget& widget, const QString& directory, const QString& name)
{
    QString error;
    if (!saveScreenshot(widget, directory, name, &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(error));
        return false;
    }
    // An image that cannot be read back is null and fails like a blank one.
    if (const QImage image(QDir(directory).filePath(name + u".png"_s));
        image.isNull() || isBlank(image)) {
        std::fprintf(stderr, "%s: the image is blank\n", qPrintable(name));
        return false;
    }
    std::printf("%s.png\n", qPrintable(name));
    return true;
}

bool saveAtMinimumSize(QWidget& window, const QString& directory, const QString& name)
{
    const QSize size = window.size();
    // The larger of both in each direction: 300 x 200 and 260 x 240 give 300 x 240.
    window.resize(window.minimumSize().expandedTo(window.minimumSizeHint()));
    const bool saved = saveChecked(window, directory, name);
    window.resize(size);
    return saved;
}

} // namespace zelvor::ui
