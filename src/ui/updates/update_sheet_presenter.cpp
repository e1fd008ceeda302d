#include "ui/updates/update_sheet_presenter.h"

#include "desktop/update_checker.h"
#include "ui/kit/sheet.h"
#include "ui/updates/update_sheet.h"

#include <QWidget>

#include <utility>

namespace zelvor::ui {

UpdateSheetPresenter::UpdateSheetPresenter(desktop::UpdateChecker& checker,
                                           HostWindow host,
                                           QObject* parent)
    : QObject(parent), m_checker(checker), m_host(std::move(host))
{
    connect(
        &m_checker, &desktop::UpdateChecker::offerAnnounced, this, &UpdateSheetPresenter::present);
}

void UpdateSheetPresenter::hostShown()
{
    if (m_pending && m_checker.updateAvailable()) {
        present();
    }
    m_pending = false;
}

UpdateSheet* UpdateSheetPresenter::sheet() const
{
    return m_sheet;
}

void UpdateSheetPresenter::present()
{
    if (m_sheet && m_sheet->presentation().dismissible && m_checker.requiresMandatoryUpdate()) {
        // An optional sheet never turns mandatory in place (it would lose its close button while
        // shown, which makes the window system map it anew, or not at all): it gives way to a
        // new sheet that is mandatory from the start.
        UpdateSheet* optional = std::exchange(m_sheet, nullptr);
        optional->close();
    }
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    QWidget* host = m_host ? m_host() : nullptr;
    if (host == nullptr || !host->isVisible()) {
        m_pending = true;
        return;
    }
    m_pending = false;
    auto* sheet = new UpdateSheet(m_checker, host);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &UpdateSheet::quitRequested, this, &UpdateSheetPresenter::quitRequested);
    m_sheet = sheet;
    openSheet(*sheet);
}

} // namespace zelvor::ui
