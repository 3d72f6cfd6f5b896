#include "InjectorProgramHarness.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"
#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"

extern char** environ;

namespace veltrin::testing_program {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string makeTemporaryDirectory(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

RuntimeRoot::RuntimeRoot() : root_(makeTemporaryDirectory("veltrin-runtime-")) {
    userFolder_ = root_ + "/" + std::to_string(::geteuid());
    if (::mkdir(userFolder_.c_str(), 0700) != 0 || ::chmod(userFolder_.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make the runtime folder");
    }
}

RuntimeRoot::~RuntimeRoot() {
    std::error_code ignored;
    fs::permissions(userFolder_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
}

std::string RuntimeRoot::socketPath() const { return InjectorServiceSocket::servicePath(userFolder_); }

InjectorProcess::InjectorProcess(const std::string& program, const std::string& display,
                                 const std::string& runtimeFolder)
    : outputDirectory_(makeTemporaryDirectory("veltrin-helper-output-")) {
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("DISPLAY=") || variable.starts_with("XDG_RUNTIME_DIR=")) continue;
        environment.emplace_back(variable);
        // Under the leak checker, its summary of suppressed reports is not the helper's output.
        if (variable.starts_with("LSAN_OPTIONS=")) environment.back() += ":print_suppressions=0";
    }
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    const std::string out = outputDirectory_ + "/stdout";
    const std::string err = outputDirectory_ + "/stderr";
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0) ::_exit(127);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        // The test process's signal mask and dispositions are not the helper's business.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    running_ = true;
}

InjectorProcess::~InjectorProcess() {
    if (running_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(outputDirectory_, ignored);
}

void InjectorProcess::signal(int signal) const {
    if (running_) ::kill(pid_, signal);
}

bool InjectorProcess::stop(std::chrono::milliseconds timeout) {
    if (!running_ || ::kill(pid_, SIGSTOP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (done == pid_) {
            if (WIFSTOPPED(status)) return true;
            rawStatus_ = status;  // it ended instead
            running_ = false;
            return false;
        }
        if (done < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

std::optional<int> InjectorProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running_) {
        const pid_t done = ::waitpid(pid_, &rawStatus_, WNOHANG);
        if (done == pid_) {
            running_ = false;
            break;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    if (!WIFEXITED(rawStatus_)) return std::nullopt;
    return WEXITSTATUS(rawStatus_);
}

std::string InjectorProcess::standardOutput() const { return readFile(outputDirectory_ + "/stdout"); }
std::string InjectorProcess::standardError() const { return readFile(outputDirectory_ + "/stderr"); }

TestController::TestController(const std::string& socketPath) : socketPath_(socketPath) {
    // This test program carries the application's identity and checks the helper's.
    const SystemInjectorTeamIdentifierProvider ownTeam;
    const ExactInjectorCodeSigningRequirementBuilder builder;
    auto policy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, ownTeam, builder);
    if (!policy) throw std::runtime_error("the test program carries no identity");
    // A generous time-out: the first status waits for the helper's start-up sweep.
    client_ = InjectorIPCClient::make(
        *policy, std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
        std::make_shared<InjectorSocketClientConnectionFactory>(
            socketPath, std::make_shared<LocalInjectorPeerRequirementChecker>()),
        std::make_shared<SerialQueueInjectorIPCTimeoutScheduler>(), 15.0);
}

TestController::~TestController() { client_->disconnect(); }

InjectorIPCClientResult TestController::connect(std::chrono::milliseconds timeout) {
    // The socket may not be there yet, or still be a dead one a killed helper left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto promise = std::make_shared<std::promise<InjectorIPCClientResult>>();
        auto future = promise->get_future();
        auto opened = client_->connectTrackingLoss(
            [promise](std::uint64_t, InjectorIPCClientResult result) { promise->set_value(std::move(result)); });
        if (!opened) return std::unexpected(opened.error());
        auto result = future.get();
        const bool noHelperYet = !result && (result.error() == InjectorIPCClientError::transportFailed ||
                                             result.error() == InjectorIPCClientError::notConnected);
        if (!noHelperYet || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(10ms);
    }
}

InjectorIPCClientResult TestController::call(InjectorIPCRequest request) {
    auto promise = std::make_shared<std::promise<InjectorIPCClientResult>>();
    auto future = promise->get_future();
    client_->send(std::move(request), [promise](InjectorIPCClientResult result) { promise->set_value(std::move(result)); });
    return future.get();
}

ServerGrab::ServerGrab(const std::string& display) : connection_(XOpenDisplay(display.c_str())) {
    if (connection_ == nullptr) return;
    XGrabServer(connection_);
    XSync(connection_, False);
}

void ServerGrab::release() {
    if (connection_ == nullptr) return;
    XUngrabServer(connection_);
    XCloseDisplay(connection_);
    connection_ = nullptr;
}

std::vector<unsigned> keysDown(const std::string& display) {
    std::vector<unsigned> keys;
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return keys;
    char map[32] = {};
    XQueryKeymap(connection, map);
    XCloseDisplay(connection);
    for (unsigned code = 0; code < 256; ++code) {
        if ((static_cast<unsigned char>(map[code / 8]) >> (code % 8)) & 1u) keys.push_back(code);
    }
    return keys;
}

std::string programWithoutIdentity(const std::string& program, const std::string& directory) {
    const std::string copy = directory + "/VeltrinInputInjector-without-identity";
    const std::string command =
        "objcopy --remove-section .veltrin.identity '" + program + "' '" + copy + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return copy;
}

}  // namespace veltrin::testing_program
