#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "RovoriMetrics/Journal.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"

namespace veltrin {

// The measurement journal in its file. Every read and append of one writer runs on its
// own serial queue, "veltrin.journal"; the caller waits until its call is done.
class FileJournalWriter final : public JournalWriting {
public:
    // Touches no file.
    explicit FileJournalWriter(std::filesystem::path fileURL);

    std::expected<void, JournalError> append(const JournalEntry& entry) override;
    std::expected<std::vector<JournalEntry>, JournalError> readEntries() override;
    // Streamed from the file: no entry is held.
    std::expected<GateReportAccumulator, JournalError> readGateReport() override;

private:
    Journal journal_;
    SerialQueue queue_{"veltrin.journal"};
};

}  // namespace veltrin
