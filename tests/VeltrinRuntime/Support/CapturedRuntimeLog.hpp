#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin::test_support {

// The lines a runtime writes, kept for the test and also put on standard error. Copies share
// one record, so a log made from it may outlive the copy that made it.
class CapturedRuntimeLog {
public:
    std::shared_ptr<RateLimitedLog> makeLog() const {
        return std::make_shared<RateLimitedLog>([record = record_](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            std::lock_guard guard(record->mutex);
            record->lines.emplace_back(line);
        });
    }

    std::vector<std::string> lines() const {
        std::lock_guard guard(record_->mutex);
        return record_->lines;
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

}  // namespace veltrin::test_support
