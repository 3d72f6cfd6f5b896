#pragma once

#include <csignal>

namespace veltrin {

// SIGTERM and SIGINT: the signals that end a program of ours, read through a signalfd.
sigset_t terminationSignalSet();

// Blocks the termination signals on the calling thread. Called first thing in `main`, before
// any thread exists, so every thread inherits the mask and only the signalfd sees them.
void blockTerminationSignals();

}  // namespace veltrin
