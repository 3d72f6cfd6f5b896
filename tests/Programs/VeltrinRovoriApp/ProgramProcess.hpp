#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace veltrin {

struct ProgramRun {
    std::optional<int> status;  // nothing when a signal ended it
    std::string output;
    std::string errors;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the application program, its standard output and error in files of its own.
class ProgramProcess {
public:
    // `environment` holds "NAME=value" entries that replace or add to this process's own; a
    // bare "NAME" leaves that variable out.
    ProgramProcess(const std::string& program, const std::vector<std::string>& words,
                   const std::vector<std::string>& environment = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-launcher-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        std::vector<std::string> arguments = {program};
        arguments.insert(arguments.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string out = (folder_ / "out").string();
        const std::string err = (folder_ / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> variables;
        for (const std::string& v : environment) {
            if (v.find('=') != std::string::npos) variables.push_back(v);
        }
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& v : environment) replaced = replaced || v.starts_with(name + "=") || v == name;
            if (!replaced) variables.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // The raw wait status once the process has ended.
    int wait() {
        int raw = 0;
        while (pid_ > 0 && ::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return raw;
    }
    pid_t pid() const { return pid_; }
    // The raw wait status once it ended within `bound`; nothing while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0) {
            int raw = 0;
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return raw;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            ::usleep(10'000);
        }
        return std::nullopt;
    }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    // Waits (generously: the face model loads first) until standard output holds `text`.
    bool waitForOutput(const std::string& text) const {
        for (int i = 0; i < 1200; ++i) {
            if (output().find(text) != std::string::npos) return true;
            ::usleep(100'000);
        }
        return false;
    }
    std::string output() const { return readFile(folder_ / "out"); }
    std::string errors() const { return readFile(folder_ / "err"); }

private:
    pid_t pid_ = -1;
    std::filesystem::path folder_;
};

}  // namespace veltrin
