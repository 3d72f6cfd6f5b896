#include "Support/SandboxScript.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veltrin::testing {

SandboxScript::SandboxScript(const std::filesystem::path& script) : name_(script.filename().string()) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        startFailure_ = "cannot make pipes";
        return;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        startFailure_ = "cannot make pipes";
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
        startFailure_ = "cannot run " + path;
        return;
    }
    toScript_ = fdopen(toChild[1], "w");
    fromScript_ = fdopen(fromChild[0], "r");
}

SandboxScript::~SandboxScript() {
    if (toScript_) std::fclose(toScript_);
    if (fromScript_) std::fclose(fromScript_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::string SandboxScript::request(const std::string& command) {
    if (!toScript_ || !fromScript_) return "error no sandbox";
    if (!command.empty()) {
        std::fputs((command + "\n").c_str(), toScript_);
        std::fflush(toScript_);
    }
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, fromScript_)) return "error " + name_ + " ended";
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

}  // namespace veltrin::testing
