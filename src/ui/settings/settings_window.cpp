/*
 * Wraps each page in a scroll area of its own and shows it as a tab. Ownership follows the
 * nesting: the scroll area takes the page, the tab widget takes the scroll area, and the window is
 * the tab widget's parent.
 */
#include "ui/settings/settings_window.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/opening_geometry.h"
#include "ui/kit/theme.h"
#include "ui/kit/wheel_guard.h"

#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

/// The page scrolls up and down only, so the window is never narrower than the page and its
/// scroll bar: a narrower one would cut off the page's right side, Save included.
class PageScrollArea final : public QScrollArea
{
public:
    explicit PageScrollArea(QWidget* parent) : QScrollArea(parent) {}

    QSize minimumSizeHint() const override
    {
        QSize least = QScrollArea::minimumSizeHint();
        // Before setWidget() there is no page to measure, so the base class's hint stands.
        if (const QWidget* page = widget()) {
            const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
            const QMargins frame = contentsMargins();
            // The larger of the page's hint and its explicit minimum counts, and room for the
            // scroll bar is always included, so its appearing takes nothing from the page. A page
            // at least 480 wide with a 14 wide bar and no margins gives 494, unless the base hint
            // is larger. The height stays as it was, since a short window can scroll.
            least.setWidth(
                std::max(least.width(),
                         page->minimumSizeHint().expandedTo(page->minimumSize()).width() + bar +
                             frame.left() + frame.right()));
        }
        return least;
    }
};

QScrollArea* scrolling(QWidget* page, QWidget* parent)
{
    auto* area = new PageScrollArea(parent);
    // Lets the page grow with the window; otherwise it would keep its own size and leave the extra
    // room empty.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(page);
    WheelGuard::protect(page);
    return area;
}

} // namespace

SettingsWindow::SettingsWindow(QWidget* connection,
                               QWidget* audioProcessing,
                               QWidget* schedule,
                               QWidget* parent)
    : QWidget(parent), m_tabs(new QTabWidget(this))
{
    setWindowTitle(u"Settings"_s);
    // The order here is the order of the tabs, and the first one added is the one shown at the
    // start.
    const struct
    {
        QWidget* page;
        QString label;
        QString symbol;
    } pages[] = {
        {connection, u"Connection"_s, u"network"_s},
        {audioProcessing, u"Audio Processing"_s, u"waveform"_s},
        {schedule, u"Schedule"_s, u"clock"_s},
    };
    const QColor tint = Theme::color(ThemeColor::label, palette());
    for (const auto& page : pages) {
        m_tabs->addTab(
            scrolling(page.page, m_tabs), IconProvider::icon(page.symbol, tint), page.label);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    setOpeningGeometry(*this, kOpeningSize);
}

} // namespace zelvor::ui
