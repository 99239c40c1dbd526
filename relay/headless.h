#pragma once

#include <vector>

struct RelayOptions;
struct RelayStreamSpec;

// The relay without a window: log lines (and status changes) go to standard
// output, each written out at once; SIGTERM and SIGINT end it with status 0.
// Needs a QCoreApplication. Returns the exit status.
// streams: the configured streams (none: the one stream "main").
int RunHeadless(const RelayOptions& options, const std::vector<RelayStreamSpec>& streams);

// Reads a new sender password (one line) from standard input and stores it
// in its safe form: the relay's, or with --stream NAME that stream's own.
// Returns the exit status.
int RunSetPassword(const RelayOptions& options);
