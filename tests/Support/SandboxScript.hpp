#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace veltrin::testing {

// A bash script that sets up a private service for the test process and is driven one
// line at a time: each request is a line on its standard input, each answer a line on its
// standard output. Closing its input tells it to stop what it started and clean up; the
// destructor does that and waits for it.
class SandboxScript {
public:
    explicit SandboxScript(const std::filesystem::path& script);
    ~SandboxScript();
    SandboxScript(const SandboxScript&) = delete;
    SandboxScript& operator=(const SandboxScript&) = delete;

    // Why the script could not be started, if so.
    const std::optional<std::string>& startFailure() const { return startFailure_; }

    // Sends `command` (nothing when empty) and returns the next line the script writes,
    // or "error <script> ended" once it has ended.
    std::string request(const std::string& command);

private:
    std::string name_;
    pid_t pid_ = -1;
    std::FILE* toScript_ = nullptr;
    std::FILE* fromScript_ = nullptr;
    std::optional<std::string> startFailure_;
};

}  // namespace veltrin::testing
