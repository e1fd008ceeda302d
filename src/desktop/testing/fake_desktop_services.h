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

    using DesktopServices::revealFile;
    /// Settles at once, unless `holdsReveals` keeps the answer in `heldReveals` for the test.
    void revealFile(const QString& filePath, Settled settled) override
    {
        requests.push_back({Kind::revealFile, filePath});
        if (holdsReveals) {
            heldReveals.push_back(std::move(settled));
        } else if (settled) {
            settled();
        }
    }
    void openFolder(const QString& folderPath) override
    {
        requests.push_back({Kind::openFolder, folderPath});
    }

    /// Every request, oldest first.
    std::vector<Request> requests;
    bool holdsReveals = false;
    std::vector<Settled> heldReveals;
};

} // namespace zelvor::desktop::testing
