#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LeaseModel/TaggedInputEvent.hpp"

// A direct writer and reader for the common form of a reliable batch payload,
// {"events":[<tagged key, modifier-flag or mouse-button event>, ...]}, that skip building a JSON
// document. Both are exact shortcuts of the general path (the model types' JSON forms through the
// toolkit's JSON): the writer produces the same bytes, and the reader answers only for input the
// general reader accepts, with the same value. For anything else they give nothing and the
// caller takes the general path, which also reports the error.
namespace veltrin::InjectorIPCBatchJson {

std::optional<std::string> write(const std::vector<TaggedInputEvent>& events);
std::optional<std::vector<TaggedInputEvent>> read(std::string_view text);

}  // namespace veltrin::InjectorIPCBatchJson
