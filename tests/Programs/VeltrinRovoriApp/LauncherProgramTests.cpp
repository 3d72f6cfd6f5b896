#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the application program with these words, its standard output and error in files.
ProgramRun runProgram(const std::vector<std::string>& words) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-launcher-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    const std::filesystem::path folder = pattern;
    const std::string out = (folder / "out").string();
    const std::string err = (folder / "err").string();

    std::vector<std::string> arguments = {VELTRIN_APP_PROGRAM};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (spawned == 0) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    }
    run.output = readFile(out);
    run.errors = readFile(err);
    std::filesystem::remove_all(folder);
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

}  // namespace
}  // namespace veltrin
