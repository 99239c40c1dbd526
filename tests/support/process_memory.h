#pragma once

// Memory figures of a running process, for tests that check memory stays
// bounded while a peer misbehaves (Linux: /proc).
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace vek_test {

// The peak resident set (VmHWM) of process pid so far, in kB; -1 when it
// cannot be read (the process has ended).
inline qint64 PeakMemoryKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Options for a program under test whose memory is measured: under
// AddressSanitizer freed memory is held back (256 MB by default) to catch
// late uses, which would count as the program's own; a small hold keeps the
// figures the program's.
inline QString AsanOptionsForMeasuring() {
    const QString options = qEnvironmentVariable("ASAN_OPTIONS");
    return (options.isEmpty() ? QString() : options + QLatin1Char(':')) +
           QStringLiteral("quarantine_size_mb=8:thread_local_quarantine_size_kb=64");
}

}  // namespace vek_test
