#pragma once

#include <expected>
#include <vector>

#include "RovoriMetrics/Journal.hpp"
#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// How the runtime writes and reads its measurement journal.
class JournalWriting {
public:
    virtual ~JournalWriting() = default;

    virtual std::expected<void, JournalError> append(const JournalEntry& entry) = 0;
    // A writer that cannot read back has no entries.
    virtual std::expected<std::vector<JournalEntry>, JournalError> readEntries() {
        return std::vector<JournalEntry>{};
    }
};

}  // namespace veltrin
