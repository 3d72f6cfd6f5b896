#pragma once

namespace veltrin {

// What the launcher tells the windowed application before it starts. The launcher writes
// it once, before the application exists; the application's initializer reads it once.
struct GUIBootOptions {
    GUIBootOptions() = delete;

    static inline bool forceOnboarding = false;
};

}  // namespace veltrin
