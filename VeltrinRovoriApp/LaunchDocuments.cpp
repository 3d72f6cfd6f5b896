#include "VeltrinRovoriApp/LaunchDocuments.hpp"

namespace veltrin {

std::vector<PairingDocumentURL> launchDocuments(std::span<const std::string> arguments,
                                                const std::string& currentFolder) {
    if (!arguments.empty() && (arguments[0] == "run" || arguments[0] == "setup")) arguments = arguments.subspan(1);
    std::vector<PairingDocumentURL> documents;
    for (const std::string& word : arguments) {
        if (word.empty() || word.starts_with('-')) continue;
        if (word.starts_with('/')) {
            if (auto url = PairingDocumentURL::parse(word)) documents.push_back(std::move(*url));
            continue;
        }
        if (auto url = PairingDocumentURL::parse(word)) {
            if (url->isFileURL()) documents.push_back(std::move(*url));
            continue;  // another scheme
        }
        if (word.size() >= 5 && (word[0] | 0x20) == 'f' && (word[1] | 0x20) == 'i' && (word[2] | 0x20) == 'l' &&
            (word[3] | 0x20) == 'e' && word[4] == ':') {
            continue;  // a file URL that is not valid
        }
        if (!currentFolder.starts_with('/')) continue;
        const std::string base = currentFolder.ends_with('/') ? currentFolder : currentFolder + "/";
        if (auto url = PairingDocumentURL::parse(base + word)) documents.push_back(std::move(*url));
    }
    return documents;
}

}  // namespace veltrin
