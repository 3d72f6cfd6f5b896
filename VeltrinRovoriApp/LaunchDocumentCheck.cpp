#include "VeltrinRovoriApp/LaunchDocumentCheck.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "VeltrinRovoriApp/AppError.hpp"
#include "VeltrinRovoriApp/PairingDocumentFailureText.hpp"
#include "VeltrinRovoriApp/PairingDocumentFileAccess.hpp"
#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"

namespace veltrin {

std::vector<std::string> LaunchDocumentCheck::refusals(std::span<const PairingDocumentURL> documents,
                                                       const PairingInvitationCodec& codec) {
    std::vector<std::string> lines;
    for (const PairingDocumentURL& document : documents) {
        const auto refuse = [&](std::string_view why) { lines.push_back(document.path + ": " + std::string(why)); };
        std::string extension = document.pathExtension();
        std::ranges::transform(extension, extension.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!document.isFileURL() || extension != "vtinvite") {
            refuse(PairingDocumentFailureText::notAnInvitation);
            continue;
        }
        const auto bytes = SystemPairingDocumentFileAccess::readNow(
            document.path, PairingDocumentHandler::maximumDocumentByteCount);
        if (!bytes) {
            refuse(PairingDocumentFailureText::unreadable);
            continue;
        }
        if (bytes->size() > PairingDocumentHandler::maximumDocumentByteCount) {
            refuse(PairingDocumentFailureText::notAnInvitation);
            continue;
        }
        const auto decoded =
            codec.decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!decoded) {
            const auto text = PairingDocumentFailureText::of(AppError(decoded.error()));
            refuse(text.value_or(PairingDocumentFailureText::notAnInvitation));
        }
    }
    return lines;
}

}  // namespace veltrin
