#include "System/SystemRig.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "Support/X11WindowCardinal.hpp"

namespace veltrin::testing_system {
namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::optional<std::string> valueAfter(const std::vector<std::string>& words, const std::string& key) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == key) return words[i + 1];
    }
    return std::nullopt;
}

// The unit's value of `key` ("ExecStart", "PassEnvironment"), as written.
std::optional<std::string> unitSetting(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

bool hasSpace(const std::string& text) { return text.find_first_of(" \t\n") != std::string::npos; }

}  // namespace

bool rigRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

SystemRig::SystemRig() : script_(VELTRIN_SYSTEM_RIG) {
    for (const char* program : {VELTRIN_APP_PROGRAM, VELTRIN_INJECTOR_PROGRAM}) {
        if (!std::filesystem::exists(program)) {
            unavailable_ = std::string(program) +
                           " is not built (the test build builds it; a VELTRIN_SYSTEM_PROGRAMS_DIR of its own needs its build)";
            return;
        }
    }
    if (script_.startFailure()) {
        unavailable_ = "FAILED: " + *script_.startFailure();
        return;
    }
    const std::string line = request("");
    if (line.starts_with("ready ")) {
        folder_ = line.substr(6);
    } else if (line.starts_with("skip ")) {
        unavailable_ = line.substr(5);
    } else {
        unavailable_ = "FAILED: system-rig said: " + line;
    }
}

std::string SystemRig::request(const std::string& command) {
    std::lock_guard lock(requests_);
    return script_.request(command);
}

std::optional<std::string> SystemRig::start() {
    if (unavailable_) return unavailable_;
    if (started_) return std::nullopt;
    const std::string answer = request("start");
    if (answer != "ok") {
        unavailable_ = "FAILED: " + answer;
        return unavailable_;
    }
    for (RigComputer* computer : {&host_, &satellite_}) {
        computer->name = computer == &host_ ? "host" : "satellite";
        const auto words = wordsOf(request("info " + computer->name));
        const auto display = valueAfter(words, "display");
        const auto session = valueAfter(words, "session");
        const auto system = valueAfter(words, "system");
        const auto runtime = valueAfter(words, "runtime");
        const auto home = valueAfter(words, "home");
        if (!display || !session || !system || !runtime || !home) {
            unavailable_ = "FAILED: no description of the " + computer->name;
            return unavailable_;
        }
        computer->display = *display;
        computer->sessionBus = *session;
        computer->systemBus = *system;
        computer->runtime = *runtime;
        computer->home = *home;
        computer->folder = folder_ / computer->name;
        computer->address = valueAfter(words, "address").value_or("");
        computer->xvfb = static_cast<pid_t>(std::stol(valueAfter(words, "xvfb").value_or("-1")));
    }
    started_ = true;
    return std::nullopt;
}

std::string SystemRig::writeEnvironment(const RigComputer& computer, const std::string& name,
                                        const std::vector<std::string>& environment) {
    const auto path = computer.folder / (name + ".environment");
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& entry : environment) out << entry << "\n";
    return path.string();
}

std::expected<pid_t, std::string> SystemRig::spawn(const RigComputer& computer, const std::string& name,
                                                   const std::vector<std::string>& environment,
                                                   const std::vector<std::string>& words) {
    std::lock_guard lock(requests_);  // the environment file belongs to this request
    std::string command = "spawn " + computer.name + " " + name + " " + writeEnvironment(computer, name, environment);
    for (const std::string& word : words) {
        if (hasSpace(word)) return std::unexpected("a word with white space: " + word);
        command += " " + word;
    }
    const std::string answer = script_.request(command);
    if (!answer.starts_with("pid ")) return std::unexpected(answer);
    return static_cast<pid_t>(std::stol(answer.substr(4)));
}

std::expected<int, std::string> SystemRig::run(const RigComputer& computer, const std::string& name,
                                               const std::vector<std::string>& environment,
                                               const std::vector<std::string>& words) {
    std::lock_guard lock(requests_);
    std::string command = "run " + computer.name + " " + name + " " + writeEnvironment(computer, name, environment);
    for (const std::string& word : words) {
        if (hasSpace(word)) return std::unexpected("a word with white space: " + word);
        command += " " + word;
    }
    const std::string answer = script_.request(command);
    if (!answer.starts_with("status ")) return std::unexpected(answer);
    return std::stoi(answer.substr(7));
}

std::expected<int, std::string> SystemRig::stop(const RigComputer& computer, const std::string& name) {
    const std::string answer = request("stop " + computer.name + " " + name);
    if (!answer.starts_with("status ")) return std::unexpected(answer);
    return std::stoi(answer.substr(7));
}

bool SystemRig::signal(const RigComputer& computer, const std::string& name, const std::string& signal) {
    return request("signal " + computer.name + " " + name + " " + signal) == "ok";
}

bool SystemRig::alive(const RigComputer& computer, const std::string& name) {
    return request("alive " + computer.name + " " + name) == "yes";
}

std::string SystemRig::log(const RigComputer& computer, const std::string& name) const {
    return readText(computer.folder / (name + ".log"));
}

bool SystemRig::stopAvahi(const RigComputer& computer) { return stop(computer, "avahi").has_value(); }

bool SystemRig::setLink(bool up) { return request(std::string("link ") + (up ? "up" : "down")) == "ok"; }

std::expected<std::string, std::string> SystemRig::resolve(const RigComputer& computer, const std::string& service,
                                                           const std::string& type) {
    const std::string answer = request("resolve " + computer.name + " " + service + " " + type);
    if (!answer.starts_with("address ") || answer.size() <= 8) return std::unexpected(answer);
    return answer.substr(8);
}

int SystemRig::contacts(const RigComputer& computer) {
    const std::string answer = request("contacts " + computer.name);
    return answer.starts_with("count ") ? std::stoi(answer.substr(6)) : -1;
}

static std::filesystem::path journalOf(const RigComputer& computer) {
    return computer.home / ".local/share/Veltrin/journal.jsonl";
}

std::string SystemRig::journal(const RigComputer& computer) const { return readText(journalOf(computer)); }

int SystemRig::journalEntries(const RigComputer& computer, const std::string& kind) const {
    std::istringstream journal(this->journal(computer));
    int count = 0;
    for (std::string line; std::getline(journal, line);) {
        if (line.find("\"kind\":\"" + kind + "\"") != std::string::npos) ++count;
    }
    return count;
}

std::vector<std::string> SystemRig::sessionEnvironment(const RigComputer& computer) const {
    // The home the programs see is the password database's, over which the rig mounts the
    // computer's own.
    std::vector<std::string> environment = {
        "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        "XDG_RUNTIME_DIR=" + computer.runtime.string(),
        "DBUS_SESSION_BUS_ADDRESS=" + computer.sessionBus,
        "LANG=C.UTF-8",
    };
    if (const passwd* entry = getpwuid(getuid())) {
        environment.push_back(std::string("HOME=") + entry->pw_dir);
        environment.push_back(std::string("USER=") + entry->pw_name);
        environment.push_back(std::string("LOGNAME=") + entry->pw_name);
    }
    for (const char* name : {"LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    // The sanitized programs hold freed memory back in a quarantine and recycle a tenth of it at
    // once when it is full: with the default 256 MB, the thread whose free fills it spends about
    // half a second of a core on it (on the main thread, at real-time priority, that put every
    // raised thread back and lapsed leases in the loaded test). A small quarantine recycles little
    // at a time. A size the caller names stands.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    if (asan.find("quarantine_size_mb") == std::string::npos) asan += std::string(asan.empty() ? "" : ":") + "quarantine_size_mb=8";
    environment.push_back("ASAN_OPTIONS=" + asan);
    return environment;
}

std::expected<pid_t, std::string> SystemRig::startHelper(const RigComputer& computer) {
    const std::string unit = readText(VELTRIN_CONFIGURED_HELPER_UNIT);
    const auto execStart = unitSetting(unit, "ExecStart");
    if (!execStart) return std::unexpected(std::string("no ExecStart in ") + VELTRIN_CONFIGURED_HELPER_UNIT);
    auto words = wordsOf(*execStart);
    const std::filesystem::path built = VELTRIN_INJECTOR_PROGRAM;
    if (words.empty() || std::filesystem::path(words.front()).filename() != built.filename()) {
        return std::unexpected("the unit does not start the helper: " + *execStart);
    }
    words.front() = built.string();  // the program is not installed where tests run
    return startFromUnit(computer, "helper", unit, std::move(words));
}

std::expected<pid_t, std::string> SystemRig::startService(const RigComputer& computer, const std::string& name,
                                                          const std::string& unit) {
    const auto execStart = unitSetting(unit, "ExecStart");
    if (!execStart) return std::unexpected("no ExecStart in the unit:\n" + unit);
    auto words = wordsOf(*execStart);
    // The manager takes a word in double quotes as one word without them.
    for (std::string& word : words) {
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    }
    if (words.empty() || !std::filesystem::path(words.front()).is_absolute()) {
        return std::unexpected("the unit's ExecStart runs no absolute program: " + *execStart);
    }
    return startFromUnit(computer, name, unit, std::move(words));
}

std::expected<pid_t, std::string> SystemRig::startFromUnit(const RigComputer& computer, const std::string& name,
                                                           const std::string& unit, std::vector<std::string> words) {
    auto environment = sessionEnvironment(computer);
    for (const std::string& variable : wordsOf(unitSetting(unit, "PassEnvironment").value_or(""))) {
        if (variable == "DISPLAY") environment.push_back("DISPLAY=" + computer.display);
        // XAUTHORITY: the rig's servers take every local client.
    }
    return spawn(computer, name, environment, words);
}

std::vector<std::string> SystemRig::appEnvironment(const RigComputer& computer) const {
    auto environment = sessionEnvironment(computer);
    environment.push_back("DISPLAY=" + computer.display);
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + computer.systemBus);
    environment.push_back("QT_QPA_PLATFORM=xcb");
    return environment;
}

std::expected<pid_t, std::string> SystemRig::startApp(const RigComputer& computer,
                                                      const std::vector<std::string>& extra) {
    auto environment = appEnvironment(computer);
    environment.insert(environment.end(), extra.begin(), extra.end());
    return spawn(computer, "app", environment, {VELTRIN_APP_PROGRAM});
}

std::expected<int, std::string> SystemRig::runApp(const RigComputer& computer, const std::string& name,
                                                  const std::vector<std::string>& words) {
    std::vector<std::string> command = {VELTRIN_APP_PROGRAM};
    command.insert(command.end(), words.begin(), words.end());
    return run(computer, name, appEnvironment(computer), command);
}

bool SystemRig::look(const RigComputer& computer, Gaze gaze) {
    // face02: yaw -2.6, pitch -3.6 degrees; face00: yaw 39.3, pitch -31.3 (labels.csv). Both are
    // measured with a steady confidence near 1; others swing down to the switching minimum.
    // face15 (yaw -0.6, pitch -22.8) looks down at the keyboard: only calibration sees it.
    const std::filesystem::path headPose = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose";
    const std::filesystem::path image = gaze == Gaze::atThisScreen ? headPose / "face02.jpg"
                                        : gaze == Gaze::atTheKeyboard ? headPose / "face15.jpg"
                                        : awayFace_.empty() ? headPose / "face00.jpg"
                                                            : awayFace_;
    // One folder per photograph, which the camera's link points at.
    const auto target = folder_ / "faces" / image.stem();
    std::error_code error;
    if (!std::filesystem::exists(target / image.filename())) {
        std::filesystem::create_directories(target, error);
        std::filesystem::copy_file(image, target / image.filename(), error);
        if (error) return false;
    }
    const auto link = computer.folder / "camera";
    const auto fresh = computer.folder / "camera.new";
    std::filesystem::remove(fresh, error);
    std::filesystem::create_directory_symlink(target, fresh, error);
    if (error) return false;
    std::filesystem::rename(fresh, link, error);
    return !error;
}

std::string SystemRig::cameraSetting(const RigComputer& computer) const {
    return "VELTRIN_RECORDED_CAMERA_FOLDER=" + (computer.folder / "camera").string();
}

std::string SystemRig::logs(const RigComputer& computer) const {
    std::string text;
    for (const char* name : {"app", "helper"}) {
        std::string content = log(computer, name);
        if (content.size() > 6000) content = "…" + content.substr(content.size() - 6000);
        text += "--- " + computer.name + " " + name + " ---\n" + content + "\n";
    }
    std::string journal = readText(journalOf(computer));
    if (journal.size() > 3000) journal = "…" + journal.substr(journal.size() - 3000);
    text += "--- " + computer.name + " journal ---\n" + journal + "\n";
    return text;
}

namespace {

// The process that shows `window`, as the window says.
std::optional<long> windowProcess(Display* display, Window window) {
    return testing::windowCardinal(display, window, "_NET_WM_PID");
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::vector<Window> childrenOf(Display* display, Window window) {
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
        found.assign(children, children + count);
        XFree(children);
    }
    return found;
}

// Depth first below `window` (a child of the root at depth 1): the first embedded window of
// `pid` that shows.
std::optional<Window> embeddedWindowOf(Display* display, Window window, pid_t pid, int depth) {
    for (Window child : childrenOf(display, window)) {
        if (depth > 1 && windowProcess(display, child) == pid && viewable(display, child)) return child;
        if (auto found = embeddedWindowOf(display, child, pid, depth + 1)) return found;
    }
    return std::nullopt;
}

}  // namespace

int viewableWindowsOf(const std::string& displayName, pid_t pid) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return 0;
    int found = 0;
    for (Window child : childrenOf(display, DefaultRootWindow(display))) {
        if (windowProcess(display, child) == pid && viewable(display, child)) ++found;
    }
    XCloseDisplay(display);
    return found;
}

std::optional<std::pair<int, int>> embeddedWindowCentre(const std::string& displayName, pid_t pid) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> centre;
    if (const auto window = embeddedWindowOf(display, DefaultRootWindow(display), pid, 1)) {
        XWindowAttributes attributes{};
        int x = 0;
        int y = 0;
        Window child = 0;
        if (XGetWindowAttributes(display, *window, &attributes) != 0 &&
            XTranslateCoordinates(display, *window, DefaultRootWindow(display), attributes.width / 2,
                                  attributes.height / 2, &x, &y, &child) != 0) {
            centre = std::pair{x, y};
        }
    }
    XCloseDisplay(display);
    return centre;
}

}  // namespace veltrin::testing_system
