#include "ui/settings/settings_window.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/wheel_guard.h"

#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

/// The window opens wide enough for the widest page and tall enough for most of the first.
constexpr QSize kDefaultSize{520, 720};

QScrollArea* scrolling(QWidget* page, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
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
    resize(kDefaultSize);
}

} // namespace zelvor::ui
