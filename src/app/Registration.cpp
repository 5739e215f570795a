/*
 * Reads the image types from a desktop entry, hands them to xdg-mime to make the viewer the
 * default, and undoes that by editing the user's mimeapps.list files directly.
 * WithoutDefaultApplication is a text-only transform; UnregisterDefaultApplication applies it to
 * each file and writes back only a file whose text changed.
 */
#include "app/Registration.h"

#include "document/RunProgram.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace zerimo {

QStringList DesktopEntryMimeTypes(const QString& desktopEntry) {
    bool inEntry = false;
    for (const QString& raw : desktopEntry.split('\n')) {
        const QString line = raw.trimmed();
        // Every group header switches state, so only keys inside the Desktop Entry group count,
        // and the first matching key there wins.
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && line.startsWith("MimeType")) {
            const qsizetype eq = line.indexOf('=');
            // The exact key name is checked, so keys such as MimeTypeX are passed over.
            // "MimeType=image/png;image/jpeg;" gives {"image/png", "image/jpeg"}; the trailing
            // semicolon adds no empty type.
            if (eq > 0 && line.left(eq).trimmed() == "MimeType")
                return line.mid(eq + 1).split(';', Qt::SkipEmptyParts);
        }
    }
    return {};
}

bool RegisterDefaultApplication(const QString& desktopId, const QStringList& mimeTypes) {
    // An empty list returns false without starting the program.
    if (mimeTypes.isEmpty()) return false;
    // xdg-mime is a shell script; a desktop that answers slowly still finishes in a few seconds.
    return RunProgram("xdg-mime", QStringList{"default", desktopId} + mimeTypes, 60000);
}

QString WithoutDefaultApplication(const QString& mimeappsList, const QString& desktopId) {
    QStringList out;
    bool inDefaults = false;
    const QStringList lines = mimeappsList.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith('[')) inDefaults = trimmed == "[Default Applications]";
        const qsizetype eq = line.indexOf('=');
        // Lines outside the group, comments, and lines with no key before an '=' are kept exactly
        // as they were.
        if (!inDefaults || eq <= 0 || trimmed.startsWith('#')) {
            out << line;
            continue;
        }
        // Entries are trimmed before the removal, so " a.desktop" still matches.
        // "image/png=a.desktop;b.desktop" without a.desktop becomes "image/png=b.desktop;", and an
        // entry left with no application is dropped.
        QStringList apps = line.mid(eq + 1).split(';', Qt::SkipEmptyParts);
        const qsizetype before = apps.size();
        for (QString& a : apps) a = a.trimmed();
        apps.removeAll(desktopId);
        if (apps.size() == before) {
            out << line;
        } else if (!apps.isEmpty()) {
            out << line.left(eq + 1) + apps.join(';') + ';';
        }
    }
    return out.join('\n');
}

bool UnregisterDefaultApplication(const QString& desktopId) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    bool ok = true;
    // A missing file is skipped and does not count as a failure; an unreadable one marks the
    // result false, but the other file is still handled.
    for (const QString& path : {config + "/mimeapps.list", data + "/applications/mimeapps.list"}) {
        QFile in(path);
        if (!in.exists()) continue;
        if (!in.open(QIODevice::ReadOnly)) {
            ok = false;
            continue;
        }
        const QString text = QString::fromUtf8(in.readAll());
        in.close();
        const QString changed = WithoutDefaultApplication(text, desktopId);
        // An unchanged file is not rewritten.
        if (changed == text) continue;
        // Written whole beside the old list and renamed, so that a failure leaves the old one.
        QSaveFile outFile(path);
        if (!outFile.open(QIODevice::WriteOnly) || outFile.write(changed.toUtf8()) < 0 || !outFile.commit())
            ok = false;
    }
    return ok;
}

} // namespace zerimo
