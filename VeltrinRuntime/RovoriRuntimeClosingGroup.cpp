// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeClosingGroup.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/OneShotValue.hpp"

namespace veltrin {

struct RovoriRuntimeClosingGroup::State {
    std::shared_ptr<JournalWriting> writer;
    std::vector<JournalEntry> entries;
    bool appendEntries = false;
    std::vector<ChildStart> children;

    mutable std::mutex mutex;  // guards the outcome
    JournalOutcome outcome;

    void finishJournal(std::optional<std::string> failure) {
        std::lock_guard lock(mutex);
        if (failure && !outcome.failure) outcome.failure = std::move(failure);
        outcome.completed = true;
    }
};

RovoriRuntimeClosingGroup::RovoriRuntimeClosingGroup(std::shared_ptr<JournalWriting> writer, std::vector<JournalEntry> entries,
                                         bool needsJournal)
    : state_(std::make_shared<State>()) {
    state_->writer = std::move(writer);
    state_->entries = std::move(entries);
    if (!needsJournal) {
        state_->outcome.completed = true;
    } else if (!state_->writer) {
        state_->outcome = {std::string(missingWriterText), true};
    } else {
        state_->appendEntries = true;
    }
}

void RovoriRuntimeClosingGroup::addChild(ChildStart start) { state_->children.push_back(std::move(start)); }

std::function<asio::awaitable<void>()> RovoriRuntimeClosingGroup::work() const {
    std::shared_ptr<State> state = state_;
    return [state]() -> asio::awaitable<void> {
        auto allEnded = std::make_shared<OneShotValue<bool>>();
        // The journal's child also waits for the entries the writer still has queued, so a stop
        // loses none of them, even one with no closing entries of its own.
        const bool journalChild = state->appendEntries || state->writer;
        const std::size_t count = state->children.size() + (journalChild ? 1 : 0);
        // One more than the children: the starter's own share, given up once every child started.
        auto remaining = std::make_shared<std::atomic<std::size_t>>(count + 1);
        std::function<void()> ended = [allEnded, remaining] {
            if (remaining->fetch_sub(1) == 1) allEnded->resolve(true);
        };
        if (journalChild) {
            // The writer blocks its caller: the appends run on a thread of the shared pool.
            asio::post(detachedTaskPool(), [state, ended] {
                state->writer->waitForAppends();
                if (!state->appendEntries) {
                    ended();
                    return;
                }
                std::optional<std::string> failure;
                for (const JournalEntry& entry : state->entries) {
                    auto written = state->writer->append(entry);
                    if (!written) {
                        failure = description(written.error());
                        break;
                    }
                }
                state->finishJournal(std::move(failure));
                ended();
            });
        }
        for (const ChildStart& start : state->children) start(ended);
        ended();
        static_cast<void>(co_await allEnded->value(asio::use_awaitable));
    };
}

RovoriRuntimeClosingGroup::JournalOutcome RovoriRuntimeClosingGroup::journalOutcome() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome;
}

}  // namespace veltrin
