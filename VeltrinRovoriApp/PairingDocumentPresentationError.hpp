#pragma once

#include <string_view>

namespace veltrin {

// Why the model refused to open a pairing document. It has no user-facing text of its own:
// the texts built from it are the caller's fallback.
enum class PairingDocumentPresentationError {
    handlerUnavailable,      // this computer takes in no documents
    documentAlreadyPending,  // another document already waits for the role
};

std::string_view description(PairingDocumentPresentationError error);

}  // namespace veltrin
