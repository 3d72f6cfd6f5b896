#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Programs/VeltrinRovoriApp/VeltrinLauncher.hpp"

extern char** environ;

namespace veltrin {
namespace {

struct ProgramRun {
    std::optional<int> status;  // nothing when a signal ended it
    std::string output;
    std::string errors;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the application program, its standard output and error in files of its own.
class ProgramProcess {
public:
    explicit ProgramProcess(const std::vector<std::string>& words) {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-launcher-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        std::vector<std::string> arguments = {VELTRIN_APP_PROGRAM};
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
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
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

// Runs the application program with these words to its end.
ProgramRun runProgram(const std::vector<std::string>& words) {
    ProgramProcess process(words);
    const int raw = process.wait();
    ProgramRun run;
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    run.output = process.output();
    run.errors = process.errors();
    return run;
}

bool machineHasVideoNodes() {
    glob_t found{};
    const bool any = ::glob("/dev/video*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return any;
}

TEST(LauncherProgramTest, CamerasListsWhatTheMachineHasAndExitsZero) {
    const ProgramRun run = runProgram({"cameras"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    if (!machineHasVideoNodes()) {
        EXPECT_EQ(run.output, "");
    }
}

TEST(LauncherProgramTest, WindowedRoutesSayTheyAreNotBuiltAndExitOne) {
    const std::string line = std::string(VeltrinLauncher::windowedApplicationMissingLine) + "\n";
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"setup"}, {}, {"run"}, {"--setup"}, {"\xff\xfe"}}) {
        const ProgramRun run = runProgram(words);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, line);
    }
}

// An identifier is matched against the listed cameras only, never opened as a path; the
// test keeps waiting until Ctrl-C, which ends the process by its default action.
TEST(LauncherProgramTest, CameraTestOnAnUnknownCameraWaitsForRecoveryUntilInterrupted) {
    ProgramProcess process({"camera-test", "/dev/null"});
    ASSERT_TRUE(process.waitForOutput("Capturando (Ctrl-C para salir)...\n")) << process.output() << process.errors();
    EXPECT_EQ(process.output(),
              "Inicio degradado: Cámara no encontrada. Esperando recuperación…\n"
              "Capturando (Ctrl-C para salir)...\n");
    process.signal(SIGINT);
    const int raw = process.wait();
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << raw;
}

}  // namespace
}  // namespace veltrin
