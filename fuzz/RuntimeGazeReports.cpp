// The satellite's gaze reports reach the host's runtime from the other computer: any
// sequence of reports (any sequence numbers, ages and echoed pings), pings, readiness changes,
// journal failures and passing time never crashes the runtime, never dates the remote health
// with a non-finite or future time, and keeps a measurement session open only while
// measuring with a writable journal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

struct RuntimeGazeReportsFuzzTag;

template <>
struct RovoriRuntimeTestAccess<RuntimeGazeReportsFuzzTag> {
    static void report(RovoriRuntimeCore& r, const GazeReport& report, double at) { r.handleReport(report, at); }
    static void ping(RovoriRuntimeCore& r, std::uint64_t id, double at) { r.pingSentAt[id] = at; }
    static void ready(RovoriRuntimeCore& r, bool ready, double now) { r.updateMeasurementSession(ready, now); }
    static void setJournal(RovoriRuntimeCore& r, std::shared_ptr<JournalWriting> journal) { r.journal = std::move(journal); }
    static const RemoteReportState& remote(const RovoriRuntimeCore& r) { return r.remote; }
    static bool sessionOpen(const RovoriRuntimeCore& r) { return r.measurementSessionOpen; }
    static bool halted(const RovoriRuntimeCore& r) { return r.journalHalted; }
};

}  // namespace veltrin

namespace {

using Access = veltrin::RovoriRuntimeTestAccess<veltrin::RuntimeGazeReportsFuzzTag>;

class MemoryJournal final : public veltrin::JournalWriting {
public:
    std::expected<void, veltrin::JournalError> append(const veltrin::JournalEntry&) override {
        if (failAfter == 0) return std::unexpected(veltrin::JournalError(veltrin::JournalFileError{"write", 5}));
        --failAfter;
        return {};
    }
    int failAfter = 1'000'000;
};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ >= size_; }
    std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    double number() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Mostly small, sometimes raw bits (negative, huge, non-finite).
    double age() {
        const std::uint8_t kind = byte();
        return kind < 200 ? static_cast<double>(kind) : number();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    auto scheduler = std::make_shared<veltrin::ManualRuntimeScheduler>(10'000);
    auto journal = std::make_shared<MemoryJournal>();
    journal->failAfter = in.byte();
    {
        veltrin::RuntimeDependencies dependencies;
        dependencies.clock = [s = scheduler.get()] { return s->now(); };
        dependencies.scheduler = scheduler;
        veltrin::ActiveConfig config;
        config.role = veltrin::RuntimeRole::host;
        auto runtime = veltrin::RovoriRuntimeCore::make(*scheduler, veltrin::RuntimeMode::measuring(config),
                                                    veltrin::PeerID::random(), config, nullptr, dependencies,
                                                    std::nullopt);
        Access::setJournal(*runtime, journal);
        Access::ready(*runtime, true, scheduler->now());
        while (!in.empty()) {
            const double now = scheduler->now();
            switch (in.byte() % 4) {
                case 0: {
                    veltrin::GazeReport report;
                    report.healthSeq = in.byte();
                    report.sampleSeq = in.byte();
                    const std::uint8_t flags = in.byte();
                    report.cameraOperational = flags & 1;
                    report.locked = flags & 2;
                    report.ready = flags & 4;
                    report.healthAgeMs = in.age();
                    report.sampleAgeMs = in.age();
                    if (flags & 8) report.echoPingID = in.byte() % 4;
                    if (flags & 16) report.echoPingAgeMs = in.age();
                    if (flags & 32) report.evidenceRunID = in.byte();
                    if (flags & 64) report.evidenceLowerBoundAgeMs = in.age();
                    Access::report(*runtime, report, now);
                    break;
                }
                case 1: Access::ping(*runtime, in.byte() % 4, now - in.age()); break;
                case 2: scheduler->advance(in.byte() * 8.0); break;
                case 3: Access::ready(*runtime, in.byte() & 1, now); break;
            }
            if (const auto& health = Access::remote(*runtime).health()) {
                if (!std::isfinite(health->observedAtMs) || health->observedAtMs > scheduler->now()) std::abort();
            }
            if (Access::sessionOpen(*runtime) &&
                (runtime->mode().kind() != veltrin::RuntimeMode::Case::measuring || Access::halted(*runtime))) {
                std::abort();
            }
        }
    }
    scheduler->runDue();  // lets the ended consumer finish
    return 0;
}
