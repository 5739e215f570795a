#pragma once
/// Making the viewer the user's default application for the image types it reads, and taking that
/// back, through the desktop's MIME associations (mimeapps.list).

#include <QString>
#include <QStringList>

namespace zerimo {

/// The types of a desktop entry's MimeType key, in order.
QStringList DesktopEntryMimeTypes(const QString& desktopEntry);

/// Runs `xdg-mime default DESKTOPID TYPES...`; false when it cannot be run or fails.
bool RegisterDefaultApplication(const QString& desktopId, const QStringList& mimeTypes);

/// `mimeappsList` with `desktopId` taken out of every entry of its "Default Applications" group;
/// an entry left with no application goes. Every other line stays as it was.
QString WithoutDefaultApplication(const QString& mimeappsList, const QString& desktopId);

/// Takes `desktopId` out of the defaults of the user's mimeapps.list files (the current one and the
/// one older desktops wrote); false when one of them cannot be rewritten.
bool UnregisterDefaultApplication(const QString& desktopId);

} // namespace zerimo
