#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "VeltrinRuntime/RuntimeBootstrapError.hpp"

namespace veltrin {

// What keeps this computer from starting although its stores may hold a pairing: the system
// keyring cannot be read (locked, or no Secret Service that answers), a stored file cannot be
// used, or the keyring no longer holds the committed pairing's key. The window says so in place
// of the wizard, which could overwrite the pairing, and offers to try again; for a damaged file
// and a missing key also the way out, forgetting this computer. A part of the installation
// that cannot be loaded (one of the program's modules) stops the start too: trying again
// cannot help, so the page offers only to quit.
struct StartupProblem {
    enum class Case : std::uint8_t { keyringLocked, keyringUnavailable, damagedFile, missingKey, missingPart };

    Case kind = Case::keyringUnavailable;
    // The damaged file, or the part of the installation that could not be loaded.
    std::filesystem::path file;
    // Why forgetting this computer, asked for on this page, did not happen: the message
    // starts with it.
    std::optional<std::string> forgetFailure;

    std::string title() const;
    std::string message() const;
    bool offersForgetting() const { return kind == Case::damagedFile || kind == Case::missingKey; }
    // Starting again finds the same installation: a missing part offers quitting instead.
    bool offersRetry() const { return kind != Case::missingPart; }

    bool operator==(const StartupProblem&) const = default;

    // The problem behind a failed start-up preparation over the configuration folder
    // `folder`, or none for any other failure (the application then starts degraded). Reads
    // the folder's files to name the damaged one.
    static std::optional<StartupProblem> of(const RuntimeBootstrapFailure& failure, const std::filesystem::path& folder);

private:
    std::string problemMessage() const;
};

}  // namespace veltrin
