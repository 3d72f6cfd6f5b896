#include <gtest/gtest.h>

#include <pwd.h>

#include <cstdint>
#include <map>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.hpp"
#include "Support/X11WindowCardinal.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// What the test sees of the X server: windows by the process that made them.
class XView {
public:
    explicit XView(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XView() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XView(const XView&) = delete;
    XView& operator=(const XView&) = delete;

    bool open() const { return display_ != nullptr; }

    bool hasTrayHost() {
        const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        return XGetSelectionOwner(display_, selection) != None;
    }

    struct Found {
        Window window;
        int width;
        int height;
        bool viewable;
        bool underRoot;  // not reparented into another client's window
    };

    // Windows of `pid`, optionally with WM_WINDOW_ROLE `role`.
    std::vector<Found> windowsOf(pid_t pid, const std::optional<std::string>& role = std::nullopt) {
        std::vector<Found> found;
        XSync(display_, False);
        visit(DefaultRootWindow(display_), DefaultRootWindow(display_), pid, role, found);
        return found;
    }

private:
    std::optional<std::string> text(Window window, const char* name) {
        const Atom property = XInternAtom(display_, name, False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> value;
        if (XGetWindowProperty(display_, window, property, 0, 256, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr && format == 8) {
            value = std::string(reinterpret_cast<char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        return value;
    }
    void visit(Window window, Window root, pid_t pid, const std::optional<std::string>& role,
               std::vector<Found>& found) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window, &rootReturn, &parent, &children, &count) == 0) return;
        if (window != root && testing::windowCardinal(display_, window, "_NET_WM_PID") == pid && (!role || text(window, "WM_WINDOW_ROLE") == role)) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, window, &attributes) != 0) {
                found.push_back({window, attributes.width, attributes.height, attributes.map_state == IsViewable,
                                 parent == root});
            }
        }
        for (unsigned int i = 0; i < count; ++i) visit(children[i], root, pid, role, found);
        if (children != nullptr) XFree(children);
    }

    Display* display_;
};

// A helper process of the test (the tray host, the session bus), ended with the test.
class Helper {
public:
    explicit Helper(std::vector<std::string> words, const std::vector<std::string>& environment) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Helper() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    pid_t pid_ = -1;
};

bool onPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The desktop of one test: the shared Xvfb, a private session bus from dbus-run-session (no
// status-notifier host on it, so Qt embeds its tray icon the X11 way), trayer as the tray
// host, and a private runtime folder.
class WindowedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRIN_REQUIRE_XVFB(display);
        for (const char* program : {"trayer", "dbus-run-session"}) {
            if (!onPath(program)) {
                if (testing_x11::XvfbServer::required()) GTEST_FAIL() << program << " is missing (scripts/setup)";
                GTEST_SKIP() << program << " is missing";
            }
        }
        std::string pattern = "/tmp/veltrin-windowed-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        runtime = folder + "/runtime";
        std::filesystem::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        const std::string addressFile = folder + "/bus";
        bus = std::make_unique<Helper>(
            std::vector<std::string>{"dbus-run-session", "--", "sh", "-c",
                                     "echo \"$DBUS_SESSION_BUS_ADDRESS\" > " + addressFile + "; exec sleep 600"},
            std::vector<std::string>{});
        ASSERT_TRUE(waitUntil([&] { return !readFile(addressFile).empty(); })) << "no session bus";
        std::string address = readFile(addressFile);
        while (!address.empty() && address.back() == '\n') address.pop_back();
        environment = {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=" + address,
                       "QT_QPA_PLATFORM=xcb", "HOME=" + folder};
        view = std::make_unique<XView>(display);
        ASSERT_TRUE(view->open());
        if (!view->hasTrayHost()) {
            tray = std::make_unique<Helper>(
                std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                         "--width", "64", "--height", "32", "--SetDockType", "false"},
                environment);
            ASSERT_TRUE(waitUntil([&] { return view->hasTrayHost(); })) << "trayer did not take the tray";
        }
    }
    void TearDown() override {
        tray.reset();
        bus.reset();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    std::unique_ptr<ProgramProcess> launch(const std::vector<std::string>& words) {
        return std::make_unique<ProgramProcess>(VELTRIN_APP_PROGRAM, words, environment);
    }
    // Waits for the main window of `app`, mapped (generously: the face model loads first,
    // slowly under the sanitizers and beside other tests).
    std::optional<XView::Found> mainWindowOf(const ProgramProcess& app) {
        std::optional<XView::Found> window;
        waitUntil(
            [&] {
                for (const auto& w : view->windowsOf(app.pid(), "veltrin-main")) {
                    if (w.viewable) window = w;
                }
                return window.has_value();
            },
            120s);
        return window;
    }

    std::string display;
    std::string folder;
    std::string runtime;
    std::vector<std::string> environment;
    std::unique_ptr<Helper> bus;
    std::unique_ptr<Helper> tray;
    std::unique_ptr<XView> view;
};

// Every file of a folder with its size and time of last change; empty when there is no folder.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> folderState(
    const std::filesystem::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> state;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        state[it->path().filename().string()] = {it->file_size(ignored), it->last_write_time(ignored)};
    }
    return state;
}

TEST_F(WindowedProgramTest, ShowsItsMainWindowAndEmbedsItsTrayIcon) {
    // The program keeps its configuration under the HOME it is given, never in the folder of
    // the user running the tests.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const std::filesystem::path userFolder = std::filesystem::path(user->pw_dir) / ".local/share/Veltrin";
    const auto userFolderBefore = folderState(userFolder);
    const bool userFolderExisted = std::filesystem::exists(userFolder);

    auto app = launch({});
    const auto window = mainWindowOf(*app);
    ASSERT_TRUE(window) << app->output() << app->errors();
    // The installation's identity is the first file every start writes (with no keyring on this
    // bus the start goes no further than saying so).
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(folder + "/.local/share/Veltrin/installation.json"); }))
        << app->errors();
    EXPECT_EQ(std::filesystem::exists(userFolder), userFolderExisted);
    EXPECT_EQ(folderState(userFolder), userFolderBefore);
    EXPECT_EQ(window->width, 780);
    EXPECT_EQ(window->height, 680);
    // The tray icon is a window of the program that the tray host took into its own.
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& w : view->windowsOf(app->pid())) {
            if (!w.underRoot) return true;
        }
        return false;
    })) << app->errors();
    EXPECT_TRUE(std::filesystem::exists(runtime + "/com.veltrin.rovori"));
}

TEST_F(WindowedProgramTest, ASecondLaunchHandsItsDocumentOverAndEndsAtOnce) {
    auto first = launch({});
    ASSERT_TRUE(mainWindowOf(*first)) << first->errors();
    auto second = launch({});
    const auto status = second->waitFor(20s);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(second->output(), "");
    EXPECT_TRUE(view->windowsOf(second->pid()).empty());

    // Documents the running instance would refuse: each one a line on standard error, and failure.
    const std::string garbage = folder + "/roto.vtinvite";
    std::ofstream(garbage) << "x";
    const std::string missing = folder + "/no-existe.vtinvite";
    auto refused = launch({garbage, missing});
    const auto refusedStatus = refused->waitFor(20s);
    ASSERT_TRUE(refusedStatus) << "the launch with refused documents did not end";
    EXPECT_TRUE(WIFEXITED(*refusedStatus) && WEXITSTATUS(*refusedStatus) == 1) << *refusedStatus;
    EXPECT_EQ(refused->errors(), garbage + ": El archivo no es una invitación de Veltrin.\n" + missing +
                                     ": No se puede leer el archivo. Comprueba que exista y que tengas permiso para "
                                     "abrirlo.\n");
    EXPECT_TRUE(view->windowsOf(refused->pid()).empty());

    // "setup" reaches the running instance, which is configuring already; the launch says what follows.
    auto setup = launch({"setup"});
    const auto setupStatus = setup->waitFor(20s);
    ASSERT_TRUE(setupStatus) << "the setup launch did not end";
    EXPECT_TRUE(WIFEXITED(*setupStatus) && WEXITSTATUS(*setupStatus) == 0) << *setupStatus;
    EXPECT_EQ(setup->output(),
              "Veltrin ya está abierto: empezará la configuración si está midiendo o en pausa y sin otra acción en "
              "curso; si no, espera a que termine y elige Reconfigurar… en su menú.\n");
    EXPECT_FALSE(first->waitFor(200ms)) << "the running one ended";
}

TEST_F(WindowedProgramTest, TerminationSignalsQuitThroughTheOrderlyStopAndRemoveTheSocket) {
    for (const int signal : {SIGTERM, SIGINT}) {
        auto app = launch({});
        ASSERT_TRUE(mainWindowOf(*app)) << app->errors();
        app->signal(signal);
        const auto status = app->waitFor(20s);
        ASSERT_TRUE(status) << "still running after signal " << signal;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "signal " << signal << ": " << *status;
        EXPECT_FALSE(std::filesystem::exists(runtime + "/com.veltrin.rovori"));
    }
}

TEST_F(WindowedProgramTest, WithoutAUsableRuntimeFolderItRunsAloneAndSaysSoOnce) {
    ::chmod(runtime.c_str(), 0755);
    auto app = launch({});
    ASSERT_TRUE(mainWindowOf(*app)) << app->errors();
    ASSERT_TRUE(waitUntil([&] { return app->output().find('\n') != std::string::npos; }));
    const std::string output = app->output();
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    EXPECT_NE(output.find(runtime), std::string::npos) << output;
    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitFor(20s));
}

}  // namespace
}  // namespace veltrin
