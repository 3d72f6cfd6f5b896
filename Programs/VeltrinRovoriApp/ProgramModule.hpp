#pragma once

#include <expected>
#include <mutex>
#include <string>

#include "Programs/VeltrinRovoriApp/ProgramModuleError.hpp"

namespace veltrin {

// Opens one of the windowed program's modules, beside this program in the build tree or
// where it is installed, with every symbol resolved now, and gives its entry `entrySymbol`
// (a function). Never a path from the environment: a module is code this program runs. The
// error names the file and the loader's reason.
std::expected<void*, ProgramModuleError> programModuleEntry(const char* fileName, const char* entrySymbol);

// The functions a module's entry (a function returning them) gives, opened once for the
// process; a failure is kept as well.
template <typename Functions>
std::expected<const Functions*, ProgramModuleError> programModuleOnce(const char* fileName, const char* entrySymbol) {
    using Entry = const Functions* (*)();
    static std::once_flag once;
    static std::expected<const Functions*, ProgramModuleError> module;
    std::call_once(once, [&] {
        const auto entry = programModuleEntry(fileName, entrySymbol);
        if (entry) {
            module = reinterpret_cast<Entry>(*entry)();
        } else {
            module = std::unexpected(entry.error());
        }
    });
    return module;
}

// Ends the program with why a module it cannot go on without could not be loaded.
[[noreturn]] void exitForMissingModule(const ProgramModuleError& why);

}  // namespace veltrin
