// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::updateMeasurementSession(bool, double) {}

bool RovoriRuntime::appendJournal(const JournalEntry&) { return false; }

asio::awaitable<std::expected<void, RuntimeError>> RovoriRuntime::markLastDecisionFalse() {
    co_return std::unexpected(RuntimeError::noMarkableDecision());
}

void RovoriRuntime::handleJournalFailure(const std::string&) {}

}  // namespace veltrin
