/*
 * Runs openingGeometry() over a table of window sizes, frame margins and free screen areas, and
 * compares the rectangle it returns for the window's content, which leaves the frame out.
 */
#include "ui/kit/opening_geometry.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

TEST(OpeningGeometry, OpensWithinTheScreensFreeAreaCentredAndNeverBelowItsMinimum)
{
    struct Case
    {
        const char* what;
        QSize opening;
        QSize minimum;
        QMargins frame;
        QRect available;
        QRect content;
    };
    // Left, top, right and bottom: the frame adds 2 to the width and 30 to the height. In the
    // second case 520 x 720 becomes 522 x 750, centred in 1280 x 800 at (379, 25), so the content
    // starts at (380, 54).
    const QMargins decorated(1, 29, 1, 1);
    const Case cases[] = {
        {"fits: its opening size, centred",
         {520, 720},
         {400, 300},
         {},
         {0, 0, 1280, 800},
         {380, 40, 520, 720}},
        {"fits with its frame, centred by the frame",
         {520, 720},
         {400, 300},
         decorated,
         {0, 0, 1280, 800},
         {380, 54, 520, 720}},
        {"too tall: as tall as the area",
         {520, 720},
         {400, 300},
         {},
         {0, 0, 1024, 600},
         {252, 0, 520, 600}},
        {"too tall with its frame: the frame as tall as the area",
         {480, 640},
         {400, 500},
         decorated,
         {0, 0, 1024, 600},
         {272, 29, 480, 570}},
        {"too wide: as wide as the area",
         {560, 600},
         {480, 400},
         {},
         {0, 0, 500, 900},
         {0, 150, 500, 600}},
        {"an area smaller than the minimum: the minimum at the area's corner",
         {480, 640},
         {400, 500},
         decorated,
         {0, 0, 360, 400},
         {1, 29, 400, 500}},
        {"a panel at the top: below it, centred in what is left",
         {520, 720},
         {400, 300},
         {},
         {0, 28, 1024, 572},
         {252, 28, 520, 572}},
        {"a panel at the left of a second screen",
         {500, 400},
         {450, 300},
         {},
         {1328, 0, 1232, 1024},
         {1694, 312, 500, 400}},
    };
    // The cases are independent, and a failing one prints its description and lets the rest run.
    for (const Case& c : cases) {
        EXPECT_EQ(openingGeometry(c.opening, c.minimum, c.frame, c.available), c.content) << c.what;
    }
}

} // namespace
} // namespace zelvor::ui
