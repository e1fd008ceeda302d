/*
 * Shows a file through the desktop's file manager over D-Bus, and opens its folder through a URL
 * opener when that request fails. revealFile() sends one file URL to the service and returns; the
 * answer arrives later on the event loop and decides whether the opener is asked. openFolder()
 * goes straight to the opener and passes no callback. Both turn away empty and relative paths
 * first.
 */
#include "desktop/desktop_services.h"

#include "common/logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcDesktopServices, "DesktopServices")

using namespace Qt::StringLiterals;

namespace {

const QString kFileManagerService = u"org.freedesktop.FileManager1"_s;
const QString kFileManagerPath = u"/org/freedesktop/FileManager1"_s;
const QString kFileManagerInterface = u"org.freedesktop.FileManager1"_s;

bool isUsablePath(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path);
}

} // namespace

DBusFileManagerService::DBusFileManagerService(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{}

void DBusFileManagerService::showItems(const QList<QUrl>& files,
                                       std::function<void(bool accepted)> done)
{
    if (!m_bus.isConnected()) {
        qCInfo(lcDesktopServices, "There is no session bus to ask the file manager on");
        // Answered later all the same, as a reply would be.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    QStringList uris;
    uris.reserve(files.size());
    for (const QUrl& file : files) {
        uris.append(file.toString(QUrl::FullyEncoded));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kFileManagerService, kFileManagerPath, kFileManagerInterface, u"ShowItems"_s);
    call << uris << QString();
    // A reply, an error and the timeout all end in finished(). The watcher is a child of this
    // service, so destroying the service first drops the answer and done is not called.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher,
            &QDBusPendingCallWatcher::finished,
            this,
            [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                // Deferred, because the watcher is still emitting this signal.
                finished->deleteLater();
                const QDBusPendingReply<> reply = *finished;
                if (reply.isError()) {
                    qCInfo(lcDesktopServices,
                           "The file manager could not show the file: %s",
                           qUtf8Printable(reply.error().name()));
                }
                done(!reply.isError());
            });
}

SystemDesktopServices::SystemDesktopServices(UrlOpener& opener,
                                             std::unique_ptr<FileManagerService> fileManager)
    : m_opener(opener), m_fileManager(std::move(fileManager))
{}

std::unique_ptr<SystemDesktopServices> SystemDesktopServices::makeDefault()
{
    auto opener = std::make_unique<XdgUrlOpener>();
    auto services = std::make_unique<SystemDesktopServices>(
        *opener, std::make_unique<DBusFileManagerService>());
    // The move hands over ownership but leaves the opener at its heap address, so the reference
    // given to the constructor stays valid.
    services->m_ownOpener = std::move(opener);
    return services;
}

void SystemDesktopServices::revealFile(const QString& filePath, Settled settled)
{
    const auto settle = [](const Settled& done) {
        if (done) {
            done();
        }
    };
    if (!isUsablePath(filePath)) {
        // Settles before revealFile() returns, unlike the file manager's answer.
        settle(settled);
        return;
    }
    const QString folder = QFileInfo(filePath).absolutePath();
    // The answer comes while the file manager service lives, which this object owns; the
    // opener's outcome only while the opener lives, which outlives this object.
    m_fileManager->showItems(
        {QUrl::fromLocalFile(filePath)},
        [this, folder, settle, settled = std::move(settled)](bool accepted) {
            // Tested in order, so the opener is asked only after a refusal. settled is copied into
            // its callback, not moved, since it is still needed here when openUrl() returns false.
            if (accepted || !isUsablePath(folder) ||
                !m_opener.openUrl(QUrl::fromLocalFile(folder),
                                  [settle, settled](UrlOpener::Result) { settle(settled); })) {
                settle(settled);
            }
        });
}

void SystemDesktopServices::openFolder(const QString& folderPath)
{
    if (!isUsablePath(folderPath)) {
        return;
    }
    m_opener.openUrl(QUrl::fromLocalFile(folderPath), {});
}

} // namespace zelvor::desktop
