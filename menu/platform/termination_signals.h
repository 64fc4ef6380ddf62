#pragma once
// A session that ends (logout, a service manager stopping it) sends SIGTERM
// or SIGHUP, and a terminal Ctrl-C SIGINT: each quits the application
// through its event loop, so that quitting ends every child it started.

namespace menu {

// Call once, with the application object made.
void quitOnTerminationSignals();

}  // namespace menu
