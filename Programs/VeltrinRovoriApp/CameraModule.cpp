#include "Programs/VeltrinRovoriApp/CameraModule.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace veltrin {

namespace {

constexpr const char* moduleFileName = "libVeltrinRovoriCamera.so";

// Beside the program in the build tree; otherwise the installed copy. Never a path from the
// environment: the module is code this program runs.
std::filesystem::path modulePath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path() / moduleFileName;
        if (std::filesystem::is_regular_file(beside, error)) return beside;
    }
    return std::filesystem::path(VELTRIN_CAMERA_MODULE_INSTALLED_DIR) / moduleFileName;
}

std::expected<const CameraModuleFunctions*, std::string> opened() {
    const std::filesystem::path path = modulePath();
    // Every symbol resolved now: a missing one fails here, not later on a camera's thread.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return std::unexpected(path.string() + ": " + (reason != nullptr ? reason : "no se pudo cargar"));
    }
    const auto entry = reinterpret_cast<CameraModuleEntry>(::dlsym(handle, cameraModuleEntrySymbol));
    if (entry == nullptr) return std::unexpected(path.string() + ": " + cameraModuleEntrySymbol + " no encontrado");
    return entry();
}

}  // namespace

std::expected<const CameraModuleFunctions*, std::string> loadCameraModule() {
    static std::once_flag once;
    static std::expected<const CameraModuleFunctions*, std::string> module;
    std::call_once(once, [] { module = opened(); });
    return module;
}

}  // namespace veltrin
