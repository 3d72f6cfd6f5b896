#include "VeltrinRovoriApp/PairingDocumentPresentationError.hpp"

namespace veltrin {

std::string_view description(PairingDocumentPresentationError error) {
    switch (error) {
    case PairingDocumentPresentationError::handlerUnavailable: return "handlerUnavailable";
    case PairingDocumentPresentationError::documentAlreadyPending: return "documentAlreadyPending";
    }
    return "unknown";
}

}  // namespace veltrin
