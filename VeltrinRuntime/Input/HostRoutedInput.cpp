#include "VeltrinRuntime/Input/HostRoutedInput.hpp"

namespace veltrin {

std::optional<TaggedInputEvent> HostRoutedInput::taggedReliableEvent() const {
    if (!reliableSequence) return std::nullopt;
    return TaggedInputEvent{fence, *reliableSequence, inputStateVersion, event};
}

}  // namespace veltrin
