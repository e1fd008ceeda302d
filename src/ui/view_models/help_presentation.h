#pragma once

#include <QList>
#include <QString>

namespace zelvor::ui {

// The help window: a fixed user guide of nine sections under a header, each a title with its
// symbol and a paragraph shown exactly as written (lines starting with "- " or a number are text,
// not lists or markup).

namespace help {

inline constexpr char16_t kTitle[] = u"Zelvor Broadcaster";
inline constexpr char16_t kSubtitle[] = u"Live Audio Streaming";
inline constexpr char16_t kHeaderSymbol[] = u"antenna.radiowaves.left.and.right";

/// The smallest size the guide is laid out for; the window opens larger.
inline constexpr int kMinimumWidth = 480;
inline constexpr int kMinimumHeight = 400;

} // namespace help

/// What the guide names of this installation.
struct HelpInputs
{
    /// The hosted service's Icecast host: the example server of "Server Setup".
    QString hostedServerHost;
    /// Where recordings go, as the user would type it ("~/Music/ZelvorBroadcaster").
    QString recordingsFolder;
};

struct HelpSection
{
    QString title;
    QString symbol;
    QString text;
};

struct HelpPresentation
{
    QString title;
    QString subtitle;
    QString headerSymbol;
    QList<HelpSection> sections;
};

HelpPresentation presentHelp(const HelpInputs& inputs);

/// A folder as the user would type it: the home folder written "~".
QString folderForDisplay(const QString& path, const QString& homePath);

} // namespace zelvor::ui
