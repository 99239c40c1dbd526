#include "common/program_help.h"

#include <QCommandLineParser>
#include <cstdio>
#include <cstring>

namespace vek {

QString ProgramVersion() {
    return QStringLiteral(VEK_VERSION);
}

bool AsksForVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) return true;
    }
    return false;
}

void PrintVersion(const QString& program) {
    const QByteArray line = (program + QLatin1Char(' ') + ProgramVersion()).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString HelpText(const QCommandLineParser& parser, const QString& program, const QString& more) {
    QString text = parser.helpText();
    // "Usage: ./build/relay/VekRelay [options]" -> "Usage: VekRelay [options]"
    const QString usage = QStringLiteral("Usage: ");
    if (text.startsWith(usage)) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        qsizetype nameEnd = text.indexOf(QLatin1Char(' '), usage.size());
        if (nameEnd < 0 || (lineEnd >= 0 && nameEnd > lineEnd)) nameEnd = lineEnd;
        if (nameEnd > usage.size()) text.replace(usage.size(), nameEnd - usage.size(), program);
    }
    if (!more.isEmpty()) {
        if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        text += QLatin1Char('\n') + more;
        if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    }
    return text;
}

}  // namespace vek
