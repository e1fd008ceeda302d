#pragma once

#include "ui/view_models/motion.h"

#include <optional>

class QStackedWidget;

namespace zelvor::ui {

/// The object name of the picture of the page shown before, while it fades out.
inline constexpr char kPageCrossFadeName[] = "pageCrossFade";

/// Shows page `index` of `pages`. With a motion (and animations on, and the pages on screen), a
/// picture of the page shown before lies over the new one and fades out along it; a change while
/// one fades ends that fade. Without one, the new page shows at once.
///
/// Thread: main.
void showPage(QStackedWidget& pages, int index, std::optional<Motion> motion);

} // namespace zelvor::ui
