#include "Programs/VeltrinRovoriApp/ProgramModule.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "VeltrinRovoriApp/LineWriter.hpp"

namespace veltrin {

namespace {

std::filesystem::path modulePath(const char* fileName) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path() / fileName;
        if (std::filesystem::is_regular_file(beside, error)) return beside;
    }
    return std::filesystem::path(VELTRIN_MODULES_INSTALLED_DIR) / fileName;
}

}  // namespace

std::expected<void*, std::string> programModuleEntry(const char* fileName, const char* entrySymbol) {
    const std::filesystem::path path = modulePath(fileName);
    // Every symbol resolved now: a missing one fails here, not later on another thread.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return std::unexpected(path.string() + ": " + (reason != nullptr ? reason : "no se pudo cargar"));
    }
    void* entry = ::dlsym(handle, entrySymbol);
    if (entry == nullptr) return std::unexpected(path.string() + ": " + entrySymbol + " no encontrado");
    return entry;
}

void exitForMissingModule(const std::string& why) {
    standardErrorWriter()("ERROR: " + why);
    std::exit(1);
}

}  // namespace veltrin
