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

std::expected<void*, ProgramModuleError> programModuleEntry(const char* fileName, const char* entrySymbol) {
    const std::filesystem::path path = modulePath(fileName);
    // Every symbol resolved now: a missing one fails here, not later on another thread.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* said = ::dlerror();
        std::string reason = said != nullptr ? said : "no se pudo cargar";
        // The loader's reason begins with the file, which the error names already.
        if (const std::string named = path.string() + ": "; reason.starts_with(named)) reason.erase(0, named.size());
        return std::unexpected(ProgramModuleError{path, std::move(reason)});
    }
    void* entry = ::dlsym(handle, entrySymbol);
    if (entry == nullptr) return std::unexpected(ProgramModuleError{path, std::string(entrySymbol) + " no encontrado"});
    return entry;
}

void exitForMissingModule(const ProgramModuleError& why) {
    standardErrorWriter()("ERROR: " + why.text());
    std::exit(1);
}

}  // namespace veltrin
