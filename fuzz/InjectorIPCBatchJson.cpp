// The direct reader of reliable batch payloads answers only for text the general reader accepts,
// with the same events, and the direct writer writes those events as the general writer does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCBatchJson.hpp"
#include "Toolkit/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto direct = InjectorIPCBatchJson::read(text);
    if (!direct) return 0;
    const auto document = json::parseStrict(text);
    if (!document) __builtin_trap();
    const json::Json* list = json::member(*document, "events");
    if (!list || !list->is_array() || list->size() != direct->size()) __builtin_trap();
    json::Json written = json::Json::array();
    for (std::size_t i = 0; i < direct->size(); ++i) {
        const auto general = TaggedInputEvent::fromJson((*list)[i]);
        if (!general || *general != (*direct)[i]) __builtin_trap();
        written.push_back(general->toJson().value());
    }
    const auto directText = InjectorIPCBatchJson::write(*direct);
    if (!directText || *directText != json::write(json::Json{{"events", written}}).value()) __builtin_trap();
    return 0;
}
