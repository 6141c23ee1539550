#pragma once

// Runs the controller without a window system: our own event loop as the
// window thread, message boxes answered with their default button (and
// written to the log and stderr), the configuration dialog counted as
// Cancel. SIGINT and SIGTERM end it through the orderly shutdown.
// Returns the process exit code.
int RunHeadless();
