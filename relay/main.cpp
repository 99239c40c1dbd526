#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "common/application.h"
#include "common/program_help.h"
#include "common/program_start.h"
#include "relay/headless.h"
#include "relay/relay.h"
#include "relay/relay_options.h"
#include "relay/relay_stream_spec.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

int main(int argc, char** argv) {
    // Qt's own event dispatcher serves thousands of sockets for a fraction
    // of the CPU time the GLib one takes.
    qputenv("QT_NO_GLIB", "1");
#ifdef Q_OS_UNIX
    // Every viewer is a descriptor: use all the system allows this process.
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif

    const std::unique_ptr<QCoreApplication> app = vek::MakeApplication(
        argc, argv, vek::RunNeedsWindow(argc, argv, {"--headless", "--set-password", "-help"}));
    QCoreApplication::setApplicationName(QStringLiteral("VekRelay"));

    RelayOptions options;
    QString error;
    if (!options.Parse(QCoreApplication::arguments(), error)) {
        std::fprintf(stderr, "VekRelay: %s\nTry VekRelay --help.\n", qPrintable(error));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }
    if (options.version) {
        vek::PrintVersion(QStringLiteral("VekRelay"));
        return 0;
    }
    if (options.setPassword) return RunSetPassword(options);
    std::vector<RelayStreamSpec> streams;
    if (!RunStreams(options.streams, streams, error)) {
        std::fprintf(stderr, "VekRelay: %s\n", qPrintable(error));
        return 2;
    }
    if (!streams.empty() && options.portsGiven) {
        // Each stream has its ports; the relay goes on without these.
        std::fputs(
            "VekRelay: --sender-port and --viewer-port are not used: each stream has its "
            "own ports\n",
            stderr);
    }
    if (options.headless) return RunHeadless(options, streams);
    return RunWindow(options, streams);
}
