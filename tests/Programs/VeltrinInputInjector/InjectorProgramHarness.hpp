#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InputInjectionIPC/InjectorClientTransport.hpp"
#include "InputInjectionIPC/InjectorIPCClient.hpp"

struct _XDisplay;

namespace veltrin::testing_program {

// A temporary folder holding this user's runtime folder for a test (<root>/<euid>, mode
// 0700), removed with everything in it at the end.
class RuntimeRoot {
public:
    RuntimeRoot();
    ~RuntimeRoot();
    RuntimeRoot(const RuntimeRoot&) = delete;
    RuntimeRoot& operator=(const RuntimeRoot&) = delete;

    const std::string& root() const { return root_; }
    const std::string& userFolder() const { return userFolder_; }
    // Where the helper's socket lives.
    std::string socketPath() const;

private:
    std::string root_;
    std::string userFolder_;
};

// One run of a helper program: stdout and stderr go to files of its own; the process
// is killed if the test process dies or the test ends first.
class InjectorProcess {
public:
    // Starts `program` with DISPLAY (left out when empty) and XDG_RUNTIME_DIR set to
    // `runtimeFolder` (the rest of the environment is this process's).
    InjectorProcess(const std::string& program, const std::string& display, const std::string& runtimeFolder);
    ~InjectorProcess();
    InjectorProcess(const InjectorProcess&) = delete;
    InjectorProcess& operator=(const InjectorProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signal) const;
    // Stops it with SIGSTOP and returns once every one of its threads has stopped (SIGSTOP is
    // delivered to the threads one by one, and a thread not yet stopped can still serve a request);
    // false if it did not stop within `timeout`.
    bool stop(std::chrono::milliseconds timeout);
    // The exit status once it has ended (nothing if it was killed by a signal, or
    // did not end within `timeout`).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool hasExited() const { return !running_; }
    std::string standardOutput() const;
    std::string standardError() const;

private:
    pid_t pid_ = -1;
    bool running_ = false;
    int rawStatus_ = 0;
    std::string outputDirectory_;
};

// The application's side: an IPC client on the helper's socket, with calls that wait.
class TestController {
public:
    explicit TestController(const std::string& socketPath);
    ~TestController();

    // Connects (trying again while no helper answers, up to `timeout`) and sends
    // status, answered once the helper's start-up sweep has drained.
    InjectorIPCClientResult connect(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    InjectorIPCClientResult call(InjectorIPCRequest request);
    void disconnect() { client_->disconnect(); }

private:
    std::string socketPath_;
    std::shared_ptr<InjectorIPCClient> client_;
};

// Another client holding the X server grabbed (XGrabServer) from construction until
// release() or destruction: the server then serves only that client and the clients
// that made themselves impervious to grabs.
class ServerGrab {
public:
    explicit ServerGrab(const std::string& display);
    ~ServerGrab() { release(); }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;
    bool held() const { return connection_ != nullptr; }
    void release();

private:
    ::_XDisplay* connection_ = nullptr;
};

// Keys down on the X server, as X keycodes (a connection of its own per call).
std::vector<unsigned> keysDown(const std::string& display);

// The path of a copy of `program` without its embedded identity (empty when the copy
// cannot be made), in `directory`.
std::string programWithoutIdentity(const std::string& program, const std::string& directory);

}  // namespace veltrin::testing_program
