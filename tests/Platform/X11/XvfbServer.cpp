#include "XvfbServer.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrin::testing_x11 {
namespace {

std::optional<std::string> findXvfb() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const auto candidate = std::filesystem::path(dir) / "Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace

XvfbServer& XvfbServer::shared() {
    static XvfbServer server;
    return server;
}

bool XvfbServer::required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

XvfbServer::XvfbServer(const std::string& screen) {
    const auto xvfb = findXvfb();
    if (!xvfb) {
        reason_ = "Xvfb is not installed (Debian package xvfb; scripts/setup installs it)";
        return;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        reason_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t parent = getpid();
    const std::string fd = std::to_string(ready[1]);
    pid_ = fork();
    if (pid_ < 0) {
        reason_ = std::string("cannot fork: ") + std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        return;
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        fcntl(ready[1], F_SETFD, 0);  // the server writes its display number here when ready
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
              screen.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    pollfd descriptor{ready[0], POLLIN, 0};
    while (true) {
        if (poll(&descriptor, 1, 20000) <= 0) {
            reason_ = "Xvfb did not report a display within 20 s";
            break;
        }
        char buffer[32];
        const ssize_t got = read(ready[0], buffer, sizeof buffer);
        if (got <= 0) {
            reason_ = "Xvfb ended before it was ready";
            break;
        }
        number.append(buffer, static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos) {
            number.erase(number.find('\n'));
            displayName_ = ":" + number;
            break;
        }
    }
    close(ready[0]);
    if (!displayName_ && pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace veltrin::testing_x11
