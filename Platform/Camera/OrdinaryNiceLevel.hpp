#pragma once

namespace veltrin {

// A new thread takes the nice level of the thread that starts it. The camera's threads are
// started from the capture queue, whose thread analyses the frames at a nice level below
// ordinary processes; called first on such a thread, this puts it back to the process's own
// level (its main thread's), so that only the analysis is raised. A thread at that level or
// above it is left as it is.
void takeOrdinaryNiceLevel();

}  // namespace veltrin
