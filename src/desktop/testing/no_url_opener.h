#pragma once

// An address opener that opens nothing, for windows and tests that must not start a browser.

#include "desktop/url_opener.h"

namespace zelvor::desktop::testing {

class NoUrlOpener final : public UrlOpener
{
public:
    /// Opens nothing and says so.
    bool openUrl(const QUrl& /*url*/, Outcome /*outcome*/) override { return false; }
};

} // namespace zelvor::desktop::testing
