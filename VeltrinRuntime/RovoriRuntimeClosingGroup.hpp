#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "RovoriMetrics/JournalEntry.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"

namespace veltrin {

// The last work of a stop or a forget, taken on the main executor and run off it: the
// journal's closing entries appended in order by one child, after every entry the writer still
// had queued, and each resource worker's stop
// as a child of its own, all at once. The runtime races `work()` against its deadline and then
// reads `journalOutcome()`; children still running when the deadline fires finish in the
// background and change nothing but the outcome box, which nobody reads any more.
class RovoriRuntimeClosingGroup {
public:
    // What the journal's child left: the first failure as text, and whether it has ended.
    struct JournalOutcome {
        std::optional<std::string> failure;
        bool completed = false;
    };
    // Starts one child; the child calls `stopped` once, on any thread, when it has ended.
    using ChildStart = std::function<void(std::function<void()> stopped)>;

    static constexpr std::string_view missingWriterText = "journal no disponible al cerrar la sesión";

    // `entries` go to `writer` when `needsJournal`; without a writer the closure fails at once
    // with `missingWriterText`. A closure that is not needed counts as completed.
    RovoriRuntimeClosingGroup(std::shared_ptr<JournalWriting> writer, std::vector<JournalEntry> entries, bool needsJournal);

    // Adds the stop of a resource worker (one of the runtime's `SerialResourceWorker`s); none
    // adds nothing.
    template <typename Worker>
    void addWorkerStop(const std::shared_ptr<Worker>& worker) {
        if (!worker) return;
        addChild([worker](std::function<void()> stopped) { worker->stop(std::move(stopped)); });
    }
    void addChild(ChildStart start);

    // The group as a deadline race's work: starts every child on the shared pool and ends
    // once all of them have. It holds what it needs, so it may outlive the group.
    std::function<asio::awaitable<void>()> work() const;

    JournalOutcome journalOutcome() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
