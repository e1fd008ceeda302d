#include "ui/shell/plain_windows.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

QWidget* makePlainWindow(const QString& title, QSize size)
{
    auto* window = new QWidget;
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

QWidget* makeSettingsWindow()
{
    auto* window = new QWidget;
    window->setWindowTitle(u"Settings"_s);
    auto* tabs = new QTabWidget(window);
    for (const QString& label : {u"Connection"_s, u"Audio Processing"_s, u"Schedule"_s}) {
        tabs->addTab(new QWidget(tabs), label);
    }
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(tabs);
    return window;
}

} // namespace zelvor::ui
