#pragma once
// Removal of the program's temporary files when a signal ends the process.

namespace zelmor::fs {

// Every TempFile and every named AtomicFile staging file is listed in a process-wide
// registry from creation to removal. The registry is a fixed table that a signal handler
// may read: it only calls unlink on each listed path.

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT (a signal the process
// ignores stays ignored): it kills the process groups `process::runGroupFor` is running,
// removes every listed file, restores the default action and raises the signal again, so the
// process ends as it would have. With `brokenOutput`,
// SIGPIPE is handled as well: when standard output or error is a pipe or socket whose
// reader has gone, the files are removed and the process ends by SIGPIPE; a SIGPIPE from
// any other descriptor (a network connection) is ignored and the write fails with EPIPE.
void removeTempFilesOnSignals(bool brokenOutput);

}  // namespace zelmor::fs
