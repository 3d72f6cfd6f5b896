#pragma once

#include <span>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/PairingDocumentURL.hpp"

namespace veltrin {

// The documents a windowed launch names (the desktop entry passes them as paths or file
// URLs): every argument after the first word when that word is "run" or "setup", else every
// argument. A file URL is taken as it is, an absolute path as a file URL, a relative path
// from `currentFolder`; a word starting with "-", an empty word, a URL of another scheme and
// anything that is not a valid location are left out.
std::vector<PairingDocumentURL> launchDocuments(std::span<const std::string> arguments,
                                                const std::string& currentFolder);

}  // namespace veltrin
