#pragma once

struct RelayOptions;

// The relay without a window: log lines (and status changes) go to standard
// output, each written out at once; SIGTERM and SIGINT end it with status 0.
// Needs a QCoreApplication. Returns the exit status.
int RunHeadless(const RelayOptions& options);

// Reads a new sender password (one line) from standard input and stores it
// in its safe form. Returns the exit status.
int RunSetPassword();
