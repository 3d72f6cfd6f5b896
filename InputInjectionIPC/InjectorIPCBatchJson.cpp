#include "InputInjectionIPC/InjectorIPCBatchJson.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "Toolkit/Base64.hpp"

namespace veltrin::InjectorIPCBatchJson {

namespace {

// ---- writing ----

void number(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void boolean(std::string& out, bool value) { out += value ? "true" : "false"; }

bool writeEvent(std::string& out, const InputEvent& event) {
    const auto flagsOK = [](InputFlags flags) { return (flags.rawValue & ~InputFlags::supportedMask) == 0; };
    if (const auto* key = std::get_if<InputEvent::KeyDown>(&event.value)) {
        if (!flagsOK(key->payload.flags)) return false;
        out += "{\"keyDown\":{\"_0\":{\"flags\":";
        number(out, key->payload.flags.rawValue);
        out += ",\"isAutorepeat\":";
        boolean(out, key->payload.isAutorepeat);
        out += ",\"keyCode\":";
        number(out, key->payload.keyCode.rawValue());
    } else if (const auto* up = std::get_if<InputEvent::KeyUp>(&event.value)) {
        if (!flagsOK(up->payload.flags)) return false;
        out += "{\"keyUp\":{\"_0\":{\"flags\":";
        number(out, up->payload.flags.rawValue);
        out += ",\"isAutorepeat\":";
        boolean(out, up->payload.isAutorepeat);
        out += ",\"keyCode\":";
        number(out, up->payload.keyCode.rawValue());
    } else if (const auto* changed = std::get_if<InputEvent::FlagsChanged>(&event.value)) {
        if (!flagsOK(changed->payload.flags)) return false;
        out += "{\"flagsChanged\":{\"_0\":{\"flags\":";
        number(out, changed->payload.flags.rawValue);
        out += ",\"isDown\":";
        boolean(out, changed->payload.isDown);
        out += ",\"keyCode\":";
        number(out, changed->payload.keyCode.rawValue());
    } else {
        const MouseButtonInput* button = nullptr;
        if (const auto* down = std::get_if<InputEvent::MouseButtonDown>(&event.value)) {
            out += "{\"mouseButtonDown\":{\"_0\":{\"button\":";
            button = &down->payload;
        } else if (const auto* released = std::get_if<InputEvent::MouseButtonUp>(&event.value)) {
            out += "{\"mouseButtonUp\":{\"_0\":{\"button\":";
            button = &released->payload;
        } else {
            return false;
        }
        if (!flagsOK(button->flags())) return false;
        number(out, button->button().rawValue());
        out += ",\"clickCount\":";
        number(out, button->clickCount());
        out += ",\"flags\":";
        number(out, button->flags().rawValue);
    }
    out += "}}}";
    return true;
}

// ---- reading ----

// A cursor over the text that understands just enough JSON: plain strings (no escapes), unsigned
// integers in plain decimal, true and false, and the structural characters.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skipSpace();
        return at_ < text_.size() && text_[at_] == c;
    }
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;  // left to the general reader
            ++at_;
        }
        if (at_ == text_.size()) return std::nullopt;
        return text_.substr(start, at_++ - start);
    }
    std::optional<std::uint64_t> unsignedNumber() {
        skipSpace();
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        if (at_ == start || (text_[start] == '0' && at_ - start > 1)) return std::nullopt;
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return std::nullopt;
        std::uint64_t value = 0;
        const auto [ptr, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
        if (error != std::errc() || ptr != text_.data() + at_) return std::nullopt;
        return value;
    }
    std::optional<bool> boolean() {
        skipSpace();
        if (text_.substr(at_).starts_with("true")) {
            at_ += 4;
            return true;
        }
        if (text_.substr(at_).starts_with("false")) {
            at_ += 5;
            return false;
        }
        return std::nullopt;
    }
    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Reads an object whose members are all known: `member(key)` reads the value after the colon and
// returns false for an unknown key or a bad value. Every key must appear once; `expected` counts them.
template <typename Member>
bool object(Cursor& cursor, int expected, Member member) {
    if (!cursor.take('{')) return false;
    int seen = 0;
    if (!cursor.peek('}')) {
        do {
            const auto key = cursor.string();
            if (!key || !cursor.take(':') || !member(*key)) return false;
            ++seen;
        } while (cursor.take(','));
    }
    return cursor.take('}') && seen == expected;
}

// Marks a member as read; false when it was read before (a repeated key).
bool once(bool& flag) {
    if (flag) return false;
    flag = true;
    return true;
}

// The session of the previous event: every event of a batch names the same one.
struct SessionMemo {
    std::string_view text;
    std::optional<SessionID> session;
};

std::optional<LeaseFenceIdentity> fence(Cursor& cursor, SessionMemo& memo) {
    std::optional<std::uint64_t> epoch, generation;
    std::optional<SessionID> session;
    bool e = false, g = false, s = false;
    const bool ok = object(cursor, 3, [&](std::string_view key) {
        if (key == "epoch" && once(e)) return (epoch = cursor.unsignedNumber()).has_value();
        if (key == "generation" && once(g)) return (generation = cursor.unsignedNumber()).has_value();
        if (key == "sessionID" && once(s)) {
            const auto text = cursor.string();
            if (!text) return false;
            if (memo.session && *text == memo.text) {
                session = memo.session;
                return true;
            }
            const auto bytes = base64Decode(*text);
            if (!bytes) return false;
            auto made = SessionID::make(*bytes);
            if (!made) return false;
            session = *made;
            memo = SessionMemo{*text, session};
            return true;
        }
        return false;
    });
    if (!ok || !epoch || !generation || !session) return std::nullopt;
    auto epochID = EpochID::make(*epoch);
    auto generationID = LeaseGeneration::make(*generation);
    if (!epochID || !generationID) return std::nullopt;
    return LeaseFenceIdentity{*session, *epochID, *generationID};
}

std::optional<InputFlags> flags(Cursor& cursor) {
    const auto raw = cursor.unsignedNumber();
    if (!raw) return std::nullopt;
    auto valid = InputFlags::validating(*raw);
    if (!valid) return std::nullopt;
    return *valid;
}

std::optional<InputKeyCode> keyCode(Cursor& cursor) {
    const auto raw = cursor.unsignedNumber();
    if (!raw || *raw > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    auto code = InputKeyCode::make(static_cast<std::uint16_t>(*raw));
    if (!code) return std::nullopt;
    return *code;
}

// {"flags", "isAutorepeat" | "isDown", "keyCode"}
template <typename Payload>
std::optional<Payload> keyPayload(Cursor& cursor, std::string_view boolName) {
    std::optional<InputFlags> f;
    std::optional<bool> b;
    std::optional<InputKeyCode> k;
    bool sf = false, sb = false, sk = false;
    const bool ok = object(cursor, 3, [&](std::string_view key) {
        if (key == "flags" && once(sf)) return (f = flags(cursor)).has_value();
        if (key == boolName && once(sb)) return (b = cursor.boolean()).has_value();
        if (key == "keyCode" && once(sk)) return (k = keyCode(cursor)).has_value();
        return false;
    });
    if (!ok || !f || !b || !k) return std::nullopt;
    return Payload{*k, *f, *b};
}

std::optional<MouseButtonInput> buttonPayload(Cursor& cursor) {
    std::optional<std::uint64_t> button, clicks;
    std::optional<InputFlags> f;
    bool sb = false, sc = false, sf = false;
    const bool ok = object(cursor, 3, [&](std::string_view key) {
        if (key == "button" && once(sb)) return (button = cursor.unsignedNumber()).has_value();
        if (key == "clickCount" && once(sc)) return (clicks = cursor.unsignedNumber()).has_value();
        if (key == "flags" && once(sf)) return (f = flags(cursor)).has_value();
        return false;
    });
    if (!ok || !button || !clicks || !f || *button > 255 || *clicks > 255) return std::nullopt;
    auto number = MouseButtonNumber::make(static_cast<std::uint8_t>(*button));
    if (!number) return std::nullopt;
    auto input = MouseButtonInput::make(*number, static_cast<std::uint8_t>(*clicks), *f);
    if (!input) return std::nullopt;
    return *input;
}

// {"<case>":{"_0":<payload>}} for the five kinds a batch carries.
std::optional<InputEvent> event(Cursor& cursor) {
    std::optional<InputEvent> result;
    const bool ok = object(cursor, 1, [&](std::string_view name) {
        return object(cursor, 1, [&](std::string_view inner) {
            if (inner != "_0") return false;
            if (name == "keyDown" || name == "keyUp") {
                auto p = keyPayload<KeyInput>(cursor, "isAutorepeat");
                if (p) result = name == "keyDown" ? InputEvent::keyDown(*p) : InputEvent::keyUp(*p);
            } else if (name == "flagsChanged") {
                if (auto p = keyPayload<FlagsChangedInput>(cursor, "isDown")) result = InputEvent::flagsChanged(*p);
            } else if (name == "mouseButtonDown" || name == "mouseButtonUp") {
                auto p = buttonPayload(cursor);
                if (p) result = name == "mouseButtonDown" ? InputEvent::mouseButtonDown(*p) : InputEvent::mouseButtonUp(*p);
            }
            return result.has_value();
        });
    });
    if (!ok) return std::nullopt;
    return result;
}

std::optional<TaggedInputEvent> taggedEvent(Cursor& cursor, SessionMemo& memo) {
    std::optional<InputEvent> e;
    std::optional<LeaseFenceIdentity> f;
    std::optional<std::uint64_t> version, sequence;
    bool se = false, sf = false, sv = false, ss = false;
    const bool ok = object(cursor, 4, [&](std::string_view key) {
        if (key == "event" && once(se)) return (e = event(cursor)).has_value();
        if (key == "fence" && once(sf)) return (f = fence(cursor, memo)).has_value();
        if (key == "inputStateVersion" && once(sv)) return (version = cursor.unsignedNumber()).has_value();
        if (key == "sequence" && once(ss)) return (sequence = cursor.unsignedNumber()).has_value();
        return false;
    });
    if (!ok || !e || !f || !version || !sequence) return std::nullopt;
    auto seq = ReliableSequence::make(*sequence);
    if (!seq) return std::nullopt;
    return TaggedInputEvent{*f, *seq, InputStateVersion(*version), *e};
}

}  // namespace

std::optional<std::string> write(const std::vector<TaggedInputEvent>& events) {
    std::string out;
    out.reserve(64 + events.size() * 200);
    out += "{\"events\":[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TaggedInputEvent& e = events[i];
        if (i > 0) out += ',';
        out += "{\"event\":";
        if (!writeEvent(out, e.event)) return std::nullopt;
        out += ",\"fence\":{\"epoch\":";
        number(out, e.fence.epoch.rawValue());
        out += ",\"generation\":";
        number(out, e.fence.generation.rawValue());
        out += ",\"sessionID\":\"";
        out += base64Encode(e.fence.sessionID.view());
        out += "\"},\"inputStateVersion\":";
        number(out, e.inputStateVersion.rawValue());
        out += ",\"sequence\":";
        number(out, e.sequence.rawValue());
        out += '}';
    }
    out += "]}";
    return out;
}

std::optional<std::vector<TaggedInputEvent>> read(std::string_view text) {
    Cursor cursor(text);
    std::vector<TaggedInputEvent> events;
    SessionMemo memo;
    const bool ok = object(cursor, 1, [&](std::string_view key) {
        if (key != "events" || !cursor.take('[')) return false;
        if (cursor.take(']')) return true;
        do {
            auto e = taggedEvent(cursor, memo);
            if (!e) return false;
            events.push_back(*std::move(e));
        } while (cursor.take(','));
        return cursor.take(']');
    });
    if (!ok || !cursor.atEnd()) return std::nullopt;
    return events;
}

}  // namespace veltrin::InjectorIPCBatchJson
