#pragma once

#include "desktop/url_opener.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace zelvor::desktop {

/// What the windows ask of the desktop for the user's files: show a file in the file manager,
/// open a folder there. Neither answers: what the desktop makes of the request is not the
/// window's concern, and a file that has gone since shows nothing.
///
/// Thread: main.
class DesktopServices
{
public:
    /// Hears, on the main thread, that a request has been dealt with: the desktop has shown what
    /// was asked, or has failed to and the failure has been reported.
    using Settled = std::function<void()>;

    virtual ~DesktopServices() = default;

    /// Shows the file at the absolute path `filePath` selected in a file-manager window; where
    /// the file manager cannot be asked for that, opens the folder that holds the file instead.
    /// The file itself is never opened (that would start whatever program handles it). `settled`,
    /// when given, hears once the desktop has dealt with it (which may take seconds: a file
    /// manager started for it, or none to be found), unless this object is gone by then.
    virtual void revealFile(const QString& filePath, Settled settled) = 0;
    void revealFile(const QString& filePath) { revealFile(filePath, {}); }
    /// Opens the folder at the absolute path `folderPath` in the file manager.
    virtual void openFolder(const QString& folderPath) = 0;

protected:
    DesktopServices() = default;
    DesktopServices(const DesktopServices&) = default;
    DesktopServices& operator=(const DesktopServices&) = default;
};

/// A file manager that can show files selected: the freedesktop.org "FileManager1" service.
///
/// Thread: main.
class FileManagerService
{
public:
    virtual ~FileManagerService() = default;

    /// Asks for the files (file URLs) to be shown selected. `done` hears later, on the main
    /// thread, whether the file manager took the request: false when there is no such service,
    /// it answered with an error or did not answer in time. It is not called once the service
    /// object is gone.
    virtual void showItems(const QList<QUrl>& files, std::function<void(bool accepted)> done) = 0;

protected:
    FileManagerService() = default;
    FileManagerService(const FileManagerService&) = default;
    FileManagerService& operator=(const FileManagerService&) = default;
};

/// org.freedesktop.FileManager1.ShowItems on the session bus, at /org/freedesktop/FileManager1,
/// with an empty start-up id. The call does not wait: its reply arrives through the event loop.
class DBusFileManagerService final : public QObject, public FileManagerService
{
    Q_OBJECT

public:
    /// How long the file manager may take to answer, its start by D-Bus activation included.
    static constexpr int kCallTimeoutMs = 10'000;

    /// `bus` is the session bus in the application; tests hand over one that is not connected.
    explicit DBusFileManagerService(QDBusConnection bus = QDBusConnection::sessionBus(),
                                    QObject* parent = nullptr);

    void showItems(const QList<QUrl>& files, std::function<void(bool accepted)> done) override;

private:
    QDBusConnection m_bus;
};

/// The desktop's services: a file revealed by the file manager service, its folder opened by the
/// URL opener when the service is missing or fails; folders opened by the URL opener.
///
/// Paths that are empty or relative are ignored: they come from the application's own records,
/// and a relative one would be read against whatever the working folder happens to be.
class SystemDesktopServices final : public DesktopServices
{
public:
    /// `opener` outlives this object.
    SystemDesktopServices(UrlOpener& opener, std::unique_ptr<FileManagerService> fileManager);
    /// With xdg-open's opener and the session bus's file manager.
    static std::unique_ptr<SystemDesktopServices> makeDefault();

    using DesktopServices::revealFile;
    void revealFile(const QString& filePath, Settled settled) override;
    void openFolder(const QString& folderPath) override;

private:
    std::unique_ptr<UrlOpener> m_ownOpener; // xdg-open's, when made by makeDefault()
    UrlOpener& m_opener;
    std::unique_ptr<FileManagerService> m_fileManager;
};

} // namespace zelvor::desktop
