#include "SecretServiceSandbox.hpp"

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veltrin::testing_secrets {

SecretServiceSandbox& SecretServiceSandbox::shared() {
    static SecretServiceSandbox sandbox;
    return sandbox;
}

SecretServiceSandbox::SecretServiceSandbox() {
#ifdef VELTRIN_SECRET_SERVICE_SANDBOX
    const std::filesystem::path script = VELTRIN_SECRET_SERVICE_SANDBOX;
#else
    const auto script = std::filesystem::path(__FILE__).parent_path() / "secret-service-sandbox";
#endif
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        unavailable_ = "cannot make pipes";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string path = script.string();
    char* argv[] = {const_cast<char*>("/bin/bash"), path.data(), nullptr};
    const int spawned = posix_spawn(&pid_, "/bin/bash", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(toChild[1]);
        close(fromChild[0]);
        unavailable_ = "cannot run " + path;
        return;
    }
    toScript_ = fdopen(toChild[1], "w");
    fromScript_ = fdopen(fromChild[0], "r");

    const std::string line = request("");
    if (line.rfind("bus ", 0) == 0) {
        // Before libsecret's first connection: it reads the address once.
        setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(4).c_str(), 1);
    } else if (line.rfind("skip ", 0) == 0) {
        unavailable_ = line.substr(5);
    } else {
        unavailable_ = "FAILED secret-service-sandbox said: " + line;
    }
}

SecretServiceSandbox::~SecretServiceSandbox() {
    // End of input tells the script to stop the daemons and clean up.
    if (toScript_) std::fclose(toScript_);
    if (fromScript_) std::fclose(fromScript_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::optional<std::string> SecretServiceSandbox::unavailable() const {
    if (!unavailable_) return std::nullopt;
    const char* ci = std::getenv("CI");
    if (ci && *ci && !unavailable_->starts_with("FAILED")) return "FAILED (CI is set) " + *unavailable_;
    return unavailable_;
}

std::string SecretServiceSandbox::request(const std::string& command) {
    if (!toScript_ || !fromScript_) return "error no sandbox";
    if (!command.empty()) {
        std::fputs((command + "\n").c_str(), toScript_);
        std::fflush(toScript_);
    }
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, fromScript_)) return "error secret-service-sandbox ended";
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

}  // namespace veltrin::testing_secrets
