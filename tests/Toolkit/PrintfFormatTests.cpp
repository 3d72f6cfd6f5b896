#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>

#include "Toolkit/PrintfFormat.hpp"

namespace veltrin {
namespace {

TEST(PrintfFormatTest, PrintfWidthsAndRoundingWithAPointInAnyLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const bool comma = std::setlocale(LC_ALL, "es_ES.UTF-8") != nullptr;
    const std::string formatted =
        printfFormat("%.0f|%+7.2f|%6.2f|%6.1f|%6d|%5.2f|%.1f|%s", 2.5, -3.14159, 1234.567, 0.05, -42, 0.125, 1e6, "ok");
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(formatted, "2|  -3.14|1234.57|   0.1|   -42| 0.12|1000000.0|ok");
    if (!comma) GTEST_SKIP() << "es_ES.UTF-8 missing: run scripts/setup";
}

TEST(PrintfFormatTest, LongTextsAndTheThreadLocaleIsRestored) {
    const std::string long_(5000, 'x');
    EXPECT_EQ(printfFormat("%s%d", long_.c_str(), 7), long_ + "7");
    EXPECT_EQ(printfFormat("%s", ""), "");
    if (!std::setlocale(LC_NUMERIC, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 missing: run scripts/setup";
    printfFormat("%.1f", 1.5);
    char after[8];
    std::snprintf(after, sizeof after, "%.1f", 1.5);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(after, "1,5");
}

}  // namespace
}  // namespace veltrin
