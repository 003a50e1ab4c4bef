// Ctrl-C and the other requests to end a run: the first sets a flag that the run's work looks at between rows, so
// that it ends with every finished photo kept; a second one ends the process at once.
#pragma once

#include <atomic>

// Sets `stop` on the first SIGINT, SIGTERM or SIGHUP, and leaves the next to end the process. Once, before the run's
// threads start.
void stopOnInterrupt(std::atomic<bool>* stop);

// The signal that set the flag, or 0.
int interruptingSignal();
