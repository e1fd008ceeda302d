#pragma once

// Desktop services that only note what the windows asked of them, for tests of the windows.

#include "desktop/desktop_services.h"

#include <QString>

#include <vector>

namespace zelvor::desktop::testing {

class FakeDesktopServices final : public DesktopServices
{
public:
    enum class Kind
    {
        revealFile,
        openFolder,
    };

    struct Request
    {
        Kind kind;
        QString path;

        friend bool operator==(const Request&, const Request&) = default;
    };

    void revealFile(const QString& filePath) override
    {
        requests.push_back({Kind::revealFile, filePath});
    }
    void openFolder(const QString& folderPath) override
    {
        requests.push_back({Kind::openFolder, folderPath});
    }

    /// Every request, oldest first.
    std::vector<Request> requests;
};

} // namespace zelvor::desktop::testing
