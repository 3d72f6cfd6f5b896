#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltrin {

// The clipboard as the clean-up sees it. `changeCount` grows with every change of its
// contents, by this program or another.
class SecretPasteboard {
public:
    virtual ~SecretPasteboard() = default;
    virtual std::int64_t changeCount() const = 0;
    virtual std::optional<std::string> currentString() const = 0;
    virtual void clearContents() = 0;
    virtual bool writeString(const std::string& text) = 0;
};

// A clipboard in memory. `copyFromElsewhere` stands for another program taking it;
// `refusesWrites` makes every write fail.
class InMemorySecretPasteboard final : public SecretPasteboard {
public:
    std::int64_t changeCount() const override { return changeCount_; }
    std::optional<std::string> currentString() const override { return contents_; }
    void clearContents() override {
        contents_.reset();
        ++changeCount_;
    }
    bool writeString(const std::string& text) override {
        if (refusesWrites) return false;
        contents_ = text;
        ++changeCount_;
        return true;
    }
    void copyFromElsewhere(std::string text) {
        contents_ = std::move(text);
        ++changeCount_;
    }

    bool refusesWrites = false;

private:
    std::optional<std::string> contents_;
    std::int64_t changeCount_ = 0;
};

}  // namespace veltrin
