#include "AvahiSandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veltrin::testing_avahi {

AvahiSandbox& AvahiSandbox::shared() {
    static AvahiSandbox sandbox;
    return sandbox;
}

AvahiSandbox::AvahiSandbox() {
    const std::filesystem::path script = VELTRIN_AVAHI_SANDBOX;
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        busUnavailable_ = "cannot make pipes";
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
        busUnavailable_ = "cannot run " + path;
        return;
    }
    toScript_ = fdopen(toChild[1], "w");
    fromScript_ = fdopen(fromChild[0], "r");

    std::string line = request("");
    if (line.rfind("bus ", 0) == 0) {
        // Before any D-Bus connection of this process: the library reads it once.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(4).c_str(), 1);
    } else {
        busUnavailable_ = line.rfind("skip ", 0) == 0 ? line.substr(5) : "avahi-sandbox said: " + line;
    }
}

AvahiSandbox::~AvahiSandbox() {
    // End of input tells the script to stop the daemons and clean up.
    if (toScript_) std::fclose(toScript_);
    if (fromScript_) std::fclose(fromScript_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::string AvahiSandbox::request(const std::string& command) {
    if (!toScript_ || !fromScript_) return "error no sandbox";
    if (!command.empty()) {
        std::fputs((command + "\n").c_str(), toScript_);
        std::fflush(toScript_);
    }
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, fromScript_)) return "error avahi-sandbox ended";
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::optional<std::string> AvahiSandbox::startDaemon() {
    if (busUnavailable_) return busUnavailable_;
    std::string answer = request("start-avahi");
    if (answer == "ok") return std::nullopt;
    if (answer.rfind("skip ", 0) == 0) return answer.substr(5);
    // A sandbox that should work but does not is a failure, not a skip.
    return "FAILED: " + answer;
}

void AvahiSandbox::stopDaemon() {
    if (!busUnavailable_) request("stop-avahi");
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace veltrin::testing_avahi
