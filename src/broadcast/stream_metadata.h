#pragma once

#include <QString>

namespace zelvor::broadcast {

/// What is on air: the title and artist listeners see, the stream's genre and the address of cover
/// art, each empty by default.
///
/// Thread: any (a value).
struct StreamMetadata
{
    /// The most UTF-8 bytes the title line may carry between its quotation marks.
    static constexpr qsizetype kMaxTitleBytes = 4050;

    QString title;
    QString artist;
    QString genre;
    QString artworkURL;

    /// The title and the artist, each when not empty, joined by " - ", cut to at most
    /// kMaxTitleBytes UTF-8 bytes without breaking a character (user-perceived characters are
    /// dropped whole from the end). This is what a server's title update carries.
    QString icyTitle() const;
    /// The in-band Icecast title line: "StreamTitle='" + icyTitle() + "';". Nothing inside the
    /// quotation marks is escaped.
    QString icyMetadata() const;

    friend bool operator==(const StreamMetadata&, const StreamMetadata&) = default;
};

} // namespace zelvor::broadcast
