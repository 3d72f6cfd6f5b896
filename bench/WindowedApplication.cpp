// The windowed program's two waits a person sees.
// - LaunchToFirstWindow: from starting the program (a private X server, runtime folder and home)
//   until its main window "veltrin-main" is mapped. Goal: p95 under 1 s, with at most 0.3 s of
//   the main thread's CPU before it (counters "p95Ms", "mainThreadCpuMs", "mainThreadCpuMaxMs").
//   Each iteration also launches a bare Qt window the same way (bench/Support/BareQtWindow.cpp),
//   alternating with the program on the same cores (pin the benchmark with `taskset`; its
//   children inherit it): "bareP95Ms", "bareMainThreadCpuMs", and "mainThreadCpuRatio", the
//   program's median main-thread CPU over the bare window's (goal: at most 2), printed side by side.
// - QuitToExit: from a SIGTERM to the program's exit, through the one deferred quit and the
//   runtime's stop. Goal: p99 under 2.2 s.
// - QuitWithTimedOutStop: the same quit inside one process, the stop running into its
//   2000 ms time-out, until the event loop has returned and the application is torn down.
//   Goal: p99 under 2.2 s.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cstddef>

#include <asio/use_awaitable.hpp>

#include <QApplication>
#include <QTimer>

#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/VeltrinGUIApp.hpp"
#include "XvfbServer.hpp"

// Xlib after Qt.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace veltrin {
namespace {

using Clock = std::chrono::steady_clock;


// Whether `pid` has a mapped window with WM_WINDOW_ROLE "veltrin-main".
bool hasMainWindow(Display* display, Window window, pid_t pid) {
    const auto property = [&](const char* name, Atom type, long length) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, length, False, type, &actual,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            value.assign(reinterpret_cast<char*>(data), format == 32 ? count * sizeof(long) : count);
        }
        if (data != nullptr) XFree(data);
        return value;
    };
    const std::string pidBytes = property("_NET_WM_PID", XA_CARDINAL, 1);
    if (pidBytes.size() == sizeof(long) && *reinterpret_cast<const long*>(pidBytes.data()) == pid &&
        property("WM_WINDOW_ROLE", AnyPropertyType, 64) == "veltrin-main") {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) return true;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) found = hasMainWindow(display, children[i], pid);
    if (children != nullptr) XFree(children);
    return found;
}

// One run of the program on the benchmark's X server, in a folder of its own.
class ProgramRun {
public:
    // The program, or with `bare` the bare Qt window (bench/Support/BareQtWindow.cpp).
    explicit ProgramRun(const std::string& display, bool bare = false) {
        std::string pattern = "/tmp/veltrin-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        const std::string runtime = folder_ + "/runtime";
        std::filesystem::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        std::vector<std::string> variables = {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime, "HOME=" + folder_,
                                              "QT_QPA_PLATFORM=xcb"};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
                !entry.starts_with("HOME=") && !entry.starts_with("QT_QPA_PLATFORM=")) {
                variables.push_back(entry);
            }
        }
        std::vector<char*> envp;
        for (std::string& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = bare ? VELTRIN_BARE_WINDOW_PROGRAM : VELTRIN_APP_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    pid_t pid() const { return pid_; }
    // Sends SIGTERM and waits for the exit; false when it had not ended after 10 s.
    bool terminate() {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::string folder_;
};

// The CPU time the process's main thread has used so far, from /proc: its time on a core in
// nanoseconds (schedstat), else the clock ticks of stat, which count in 10 ms steps; negative
// when unreadable.
double mainThreadCpuMs(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream schedstat(task + "/schedstat");
    unsigned long long onCoreNs = 0;
    if (schedstat >> onCoreNs) return static_cast<double>(onCoreNs) / 1e6;
    std::ifstream stat(task + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3, utime 14 and stime 15.
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) system = std::stoull(field);
    }
    return 1000.0 * static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

bool waitForMainWindow(Display* display, pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        XSync(display, False);
        if (hasMainWindow(display, DefaultRootWindow(display), pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void LaunchToFirstWindowAndQuitToExit(benchmark::State& state, bool measureQuit) {
    auto& server = testing_x11::XvfbServer::shared();
    if (!server.displayName()) {
        state.SkipWithError(("no X server: " + server.unavailableReason()).c_str());
        return;
    }
    Display* display = XOpenDisplay(server.displayName()->c_str());
    if (display == nullptr) {
        state.SkipWithError("cannot open the X server");
        return;
    }
    std::vector<double> launches;
    std::vector<double> mainThreadCpu;
    std::vector<double> bareLaunches;
    std::vector<double> bareMainThreadCpu;
    for (auto _ : state) {
        // The iteration's time is set by hand from the program's own launch below.
        if (!measureQuit) {
            const auto bareStart = Clock::now();
            ProgramRun bare(*server.displayName(), true);
            if (!waitForMainWindow(display, bare.pid())) {
                state.SkipWithError("no bare window");
                break;
            }
            bareLaunches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - bareStart).count());
            bareMainThreadCpu.push_back(mainThreadCpuMs(bare.pid()));
            if (!bare.terminate()) {
                state.SkipWithError("the bare window still runs after SIGTERM");
                break;
            }
        }
        const auto start = Clock::now();
        ProgramRun run(*server.displayName());
        if (!waitForMainWindow(display, run.pid())) {
            state.SkipWithError("no main window");
            break;
        }
        const auto shown = Clock::now();
        mainThreadCpu.push_back(mainThreadCpuMs(run.pid()));
        launches.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
        if (!run.terminate()) {
            state.SkipWithError("still running after SIGTERM");
            break;
        }
        const auto ended = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(measureQuit ? ended - shown : shown - start).count());
    }
    if (!measureQuit && !launches.empty()) {
        state.counters["p95Ms"] = percentile(launches, 0.95);
        state.counters["mainThreadCpuMs"] = percentile(mainThreadCpu, 0.5);
        state.counters["mainThreadCpuMaxMs"] = percentile(mainThreadCpu, 1.0);
        if (!bareLaunches.empty()) {
            const double bareCpu = percentile(bareMainThreadCpu, 0.5);
            state.counters["bareP95Ms"] = percentile(bareLaunches, 0.95);
            state.counters["bareMainThreadCpuMs"] = bareCpu;
            state.counters["mainThreadCpuRatio"] = bareCpu > 0 ? percentile(mainThreadCpu, 0.5) / bareCpu : 0;
            std::printf("first window, median (p95) ms / main-thread CPU ms: program %.0f (%.0f) / %.0f, "
                        "bare Qt window %.0f (%.0f) / %.0f\n",
                        percentile(launches, 0.5), percentile(launches, 0.95), percentile(mainThreadCpu, 0.5),
                        percentile(bareLaunches, 0.5), percentile(bareLaunches, 0.95), bareCpu);
        }
    }
    XCloseDisplay(display);
}

void LaunchToFirstWindow(benchmark::State& state) { LaunchToFirstWindowAndQuitToExit(state, false); }
void QuitToExit(benchmark::State& state) { LaunchToFirstWindowAndQuitToExit(state, true); }

QApplication& offscreenApplication() {
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "bench_WindowedApplication";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

// The runtime's stop as it ends when its parts overrun: at its 2000 ms time-out.
asio::awaitable<void> timedOutStop(MainExecutor& executor) {
    auto ended = std::make_shared<OneShotValue<bool>>();
    executor.scheduleAfter(std::chrono::milliseconds(2000), [ended] { ended->resolve(false); });
    co_await ended->value(asio::use_awaitable);
}

void QuitWithTimedOutStop(benchmark::State& state) {
    offscreenApplication();
    for (auto _ : state) {
        auto app = std::make_unique<VeltrinGUIApp>(
            loadingAtOnce([](MainExecutor& executor) {
                WindowedComposition composition;
                AppModel::Collaborators collaborators;
                collaborators.mainExecutor = &executor;
                composition.model = AppModel::make(std::move(collaborators));
                composition.stop = [&executor] { return timedOutStop(executor); };
                return composition;
            }),
            std::vector<PairingDocumentURL>{});
        while (!app->isComposed()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        Clock::time_point requested;
        QTimer::singleShot(0, [&] {
            requested = Clock::now();
            app->requestTermination();
        });
        QApplication::exec();
        app.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - requested).count());
    }
}

BENCHMARK(LaunchToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(QuitToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(QuitWithTimedOutStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace veltrin
