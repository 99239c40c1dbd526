/*
 * Thin wrappers over QDir that turn backslash-written path fragments into the native separator and
 * keep exactly one trailing separator on folders.
 */
#include "common/paths.h"

#include <QDir>

namespace vek {

QString NativeSeparators(const QString& fragment) {
    QString result = fragment;
    const QChar native = QDir::separator();
    if (native != QLatin1Char('\\')) result.replace(QLatin1Char('\\'), native);
    return result;
}

QString JoinPath(std::initializer_list<QString> parts) {
    QString joined;
    for (const QString& part : parts) joined += part;
    return NativeSeparators(joined);
}

QString NativeSeparator() {
    return QString(QDir::separator());
}

bool IsRelativePath(const QString& path) {
    return QDir::isRelativePath(path);
}

QString WithTrailingSeparator(const QString& folder) {
    QString result = QDir::toNativeSeparators(folder);
    const QChar native = QDir::separator();
    // Collapses a run of trailing separators to one, e.g. "/games//" becomes "/games/". A lone "/"
    // is kept, because the loop needs at least two characters.
    while (result.size() > 1 && result.endsWith(native) && result.at(result.size() - 2) == native) {
        result.chop(1);
    }
    if (!result.endsWith(native)) result += native;
    return result;
}

}  // namespace vek
