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

// "metrics" and "cameras" run in the program the person starts, which links neither Qt nor
// OpenCV nor dlib: the dynamic loader, asked to list what it loads for the program, names
// none of them (hundreds of shared objects that cost most of a second before the first line).
TEST(LauncherProgramTest, TheProgramThePersonStartsLoadsNeitherQtNorTheImageLibraries) {
    ProgramProcess process(VELTRIN_APP_PROGRAM, {"metrics"}, {"LD_TRACE_LOADED_OBJECTS=1"});
    const int raw = process.wait();
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw << process.errors();
    const std::string loaded = process.output();
    EXPECT_NE(loaded.find("libc.so"), std::string::npos) << loaded;
    for (const char* library : {"libQt6", "libopencv", "libdlib", "libX11", "libavahi"}) {
        EXPECT_EQ(loaded.find(library), std::string::npos) << library << " in\n" << loaded;
    }
}

// The windowed program starts without OpenCV and dlib, which its camera module brings when a
// camera is first needed, and without the desktop services' libraries (libsecret with GIO,
// libcanberra, Avahi), which its services module brings on the composition's thread: the
// dynamic loader names none for the program, and the camera module, loaded for "cameras",
// resolves everything it calls against the program.
TEST(LauncherProgramTest, TheWindowedProgramLoadsTheImageAndServiceLibrariesOnlyThroughItsModules) {
    const std::string windowed =
        (std::filesystem::path(VELTRIN_APP_PROGRAM).parent_path() / "VeltrinRovoriAppWindowed").string();
    ProgramProcess traced(windowed, {}, {"LD_TRACE_LOADED_OBJECTS=1"});
    const int tracedRaw = traced.wait();
    ASSERT_TRUE(WIFEXITED(tracedRaw) && WEXITSTATUS(tracedRaw) == 0) << tracedRaw << traced.errors();
    const std::string loaded = traced.output();
    EXPECT_NE(loaded.find("libQt6Widgets"), std::string::npos) << loaded;
    for (const char* library :
         {"libopencv", "libdlib", "libsecret", "libgio", "libcanberra", "libavahi"}) {
        EXPECT_EQ(loaded.find(library), std::string::npos) << library << " in\n" << loaded;
    }

    ProgramProcess cameras(windowed, {"cameras"}, {"LD_DEBUG=files"});
    const int raw = cameras.wait();
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw << cameras.errors();
    EXPECT_NE(cameras.errors().find("libVeltrinRovoriCamera.so"), std::string::npos) << cameras.errors();
    EXPECT_EQ(cameras.errors().find("ERROR"), std::string::npos) << cameras.errors();
    if (!machineHasVideoNodes()) EXPECT_EQ(cameras.output(), "");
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

// Without a display the windowed routes say so in one line and fail, instead of Qt's abort.
TEST(LauncherProgramTest, WithoutADisplayTheWindowedRoutesPrintOneLineAndExitOne) {
    std::string runtime = (std::filesystem::temp_directory_path() / "veltrin-nodisplay-XXXXXX").string();
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    const std::string tail =
        " La aplicación con ventanas de Veltrin necesita una sesión gráfica X11; sin pantalla funcionan las "
        "órdenes cameras, camera-test y metrics.\n";
    struct Case {
        std::optional<std::string> display;  // absent: unset
        std::vector<std::string> words;
        std::string errors;
    };
    const std::string unset = "No hay pantalla: DISPLAY no está definida." + tail;
    const std::string unreachable = "No se pudo abrir la pantalla :417." + tail;
    const std::vector<Case> cases = {
        {std::nullopt, {}, unset},       {std::nullopt, {"setup"}, unset},
        {"", {"run"}, unset},            {":417", {}, unreachable},
        {":417", {"unknown-word"}, unreachable},
    };
    for (const Case& c : cases) {
        const std::string name = c.display ? "DISPLAY=" + *c.display : "DISPLAY unset";
        ProgramProcess process(VELTRIN_APP_PROGRAM, c.words,
                               {c.display ? "DISPLAY=" + *c.display : "DISPLAY", "QT_QPA_PLATFORM",
                                "XDG_RUNTIME_DIR=" + runtime});
        const int raw = process.wait();
        ASSERT_TRUE(WIFEXITED(raw)) << name << ": ended by signal " << WTERMSIG(raw) << "\n" << process.errors();
        EXPECT_EQ(WEXITSTATUS(raw), 1) << name;
        EXPECT_EQ(process.errors(), c.errors) << name;
        EXPECT_EQ(process.output(), "") << name;
    }
    std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace veltrin
