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

#include "ProgramProcess.hpp"

namespace veltrin {
namespace {

// Runs the application program with these words to its end.
ProgramRun runProgram(const std::vector<std::string>& words) {
    ProgramProcess process(VELTRIN_APP_PROGRAM, words);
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

// An identifier is matched against the listed cameras only, never opened as a path; the
// test keeps waiting until Ctrl-C, which ends the process by its default action.
TEST(LauncherProgramTest, CameraTestOnAnUnknownCameraWaitsForRecoveryUntilInterrupted) {
    ProgramProcess process(VELTRIN_APP_PROGRAM, {"camera-test", "/dev/null"});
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
