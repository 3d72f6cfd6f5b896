#include "Toolkit/PrintfFormat.hpp"

#include <locale.h>

#include <cstdarg>
#include <cstdio>

namespace veltrin {

namespace {

locale_t cNumericLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Restores the thread's previous locale on every way out.
class ThreadLocaleScope {
public:
    explicit ThreadLocaleScope(locale_t locale) : previous_(locale ? ::uselocale(locale) : nullptr) {}
    ~ThreadLocaleScope() {
        if (previous_) ::uselocale(previous_);
    }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

std::string printfFormat(const char* format, ...) {
    const ThreadLocaleScope scope(cNumericLocale());
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    return text;
}

}  // namespace veltrin
