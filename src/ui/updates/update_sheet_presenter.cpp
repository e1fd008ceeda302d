#include "ui/updates/update_sheet_presenter.h"

#include "desktop/update_checker.h"
#include "ui/kit/sheet.h"
#include "ui/updates/update_sheet.h"

#include <QWidget>

namespace zelvor::ui {

UpdateSheetPresenter::UpdateSheetPresenter(desktop::UpdateChecker& checker,
                                           HostWindow host,
                                           QObject* parent)
    : QObject(parent), m_checker(checker), m_host(std::move(host))
{
    connect(&m_checker,
            &desktop::UpdateChecker::updateAvailableChanged,
            this,
            &UpdateSheetPresenter::offerAnnounced);
}

void UpdateSheetPresenter::offerAnnounced(bool updateAvailable)
{
    if (updateAvailable) {
        present();
    }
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
