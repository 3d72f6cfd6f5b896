#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

TEST(RateLimitedLog, WritesOneLinePerCauseAndIntervalAndCountsWhatItHeldBack) {
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point now{};
    RateLimitedLog log([&](std::string_view line) { lines.emplace_back(line); }, 10s, [&] { return now; });

    log.write("link: handshake refused (timeout)", "from 192.0.2.7 port 5000");
    for (int i = 0; i < 500; ++i) log.write("link: handshake refused (timeout)", "from 192.0.2.8 port 5001");
    log.write("link: link ended (timeout)", "the satellite's session closed");  // a cause of its own
    now += 9999ms;
    log.write("link: handshake refused (timeout)", "held back");
    now += 1ms;
    log.write("link: handshake refused (timeout)", "from 192.0.2.9 port 5002");
    now += 10s;
    log.write("link: handshake refused (timeout)", "from 192.0.2.9 port 5003");

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "link: handshake refused (timeout): from 192.0.2.7 port 5000",
                         "link: link ended (timeout): the satellite's session closed",
                         "link: handshake refused (timeout): from 192.0.2.9 port 5002 (501 more since the last line)",
                         "link: handshake refused (timeout): from 192.0.2.9 port 5003",
                     }));
}

}  // namespace
}  // namespace veltrin
