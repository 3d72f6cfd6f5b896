// Readiness reports and motion-lane statuses from the other machine, fed to the preparation
// evidence store in sequences built from the fuzz bytes: nothing crashes, and a report the
// store must refuse (no session, another session, a sequence not above the kept one, a receive
// instant before the kept one) leaves every gate as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"

namespace {

using namespace veltrin;

void require(bool condition) {
    if (!condition) std::abort();
}

SessionID sessionFrom(std::uint8_t fill) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID::make(ByteView(bytes.data(), bytes.size())).value();
}

ContinuousInstant instant(FuzzedDataProvider& in) {
    return ContinuousInstant{in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 5'000'000'000)
                                              : in.ConsumeIntegral<std::uint64_t>()};
}

struct Kept {
    std::uint64_t sequence;
    ContinuousInstant receivedAt;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    InputControlPreparationEvidenceStore store;
    std::optional<SessionID> current;
    std::optional<Kept> readiness;
    std::optional<ContinuousInstant> motionAt;

    while (in.remaining_bytes() > 0) {
        const SessionID session = sessionFrom(in.ConsumeIntegralInRange<std::uint8_t>(1, 3));
        const ContinuousInstant probe = instant(in);
        const auto before = store.snapshot(probe);
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                store.beginSession(session);
                if (current != session) {
                    readiness.reset();
                    motionAt.reset();
                }
                current = session;
                break;
            case 1:
                if (in.ConsumeBool()) {
                    store.endSession(std::nullopt);
                    current.reset();
                } else {
                    store.endSession(session);
                    if (current == session) current.reset();
                }
                if (!current) {
                    readiness.reset();
                    motionAt.reset();
                }
                break;
            case 2: {
                const std::uint64_t raw = in.ConsumeIntegralInRange<std::uint64_t>(0, 8);
                auto sequence = ReadinessSequence::make(raw == 8 ? in.ConsumeIntegral<std::uint64_t>() : raw);
                if (!sequence) break;
                auto report = InputReadiness::make(session, *sequence, in.ConsumeIntegral<std::uint64_t>(), false,
                                                   false, InputReadinessFlags(in.ConsumeIntegral<std::uint16_t>()),
                                                   std::nullopt);
                if (!report) break;
                const ContinuousInstant receivedAt = instant(in);
                store.observeReadiness(*report, receivedAt);
                const bool accepted = current == session &&
                                      (!readiness || (sequence->rawValue() > readiness->sequence &&
                                                      receivedAt >= readiness->receivedAt));
                if (accepted) {
                    readiness = Kept{sequence->rawValue(), receivedAt};
                } else {
                    require(store.snapshot(probe) == before);
                }
                break;
            }
            case 3: {
                const auto one = MotionLaneSequence::make(1).value();
                MotionLaneStatus status{session, in.ConsumeBool(), std::nullopt};
                if (in.ConsumeBool()) status.proof = MotionLaneProof{sessionFrom(in.ConsumeIntegralInRange<std::uint8_t>(1, 3)), one, one, one};
                const ContinuousInstant receivedAt = instant(in);
                store.observeMotionLane(status, receivedAt);
                const bool accepted = current == session && (!motionAt || receivedAt >= *motionAt);
                if (accepted) {
                    motionAt = receivedAt;
                } else {
                    require(store.snapshot(probe) == before);
                }
                break;
            }
            default: {
                const auto s = store.snapshot(probe);
                require(s.sessionID == current);
                if (!current) require(!s.helper.isGranted() && !s.selfTest.isGranted() && !s.motionLane.isGranted());
                if (!readiness) require(!s.helper.isGranted() && !s.selfTest.isGranted());
                if (!motionAt) require(!s.motionLane.isGranted());
                break;
            }
        }
    }
    return 0;
}
