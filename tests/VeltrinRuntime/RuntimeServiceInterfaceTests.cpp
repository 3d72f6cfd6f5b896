// The defaults the runtime's service interfaces give an implementer that leaves them out.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "PeerLink/ReportDialing.hpp"
#include "PeerLink/ReportListening.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"
#include "VeltrinRuntime/Input/MotionTestValues.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"
#include "VeltrinRuntime/Support/IdlePoseCameraSource.hpp"

namespace veltrin {
namespace {

// Endpoints without a motion lane: only the required operations, all doing nothing.
class LaneLessListener final : public ReportListening {
public:
    void setOnReport(std::function<void(const GazeReport&, double)>) override {}
    void setOnLinkStateChange(LinkStateChangeHandler) override {}
    void setOnSessionContext(SessionContextHandler) override {}
    void setOnControlMessage(ControlMessageHandler) override {}
    void setOnReliableInputControl(ReliableInputControlHandler) override {}
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler) override {}
    std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t>, std::optional<std::string>) override {
        return 1;
    }
    void sendPing(std::uint64_t) override {}
    void sendControl(const ControlMessage&, std::function<void(bool)>) override {}
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)>) override {}
    void stop(std::function<void()>) override {}
};

class LaneLessDialer final : public ReportDialing {
public:
    void setOnLinkStateChange(LinkStateChangeHandler) override {}
    void setOnSessionContext(SessionContextHandler) override {}
    void setOnControlMessage(ControlMessageHandler) override {}
    void setOnReliableInputControl(ReliableInputControlHandler) override {}
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler) override {}
    void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)>) override {}
    void connect(const ServiceEndpoint&) override {}
    void connect(const std::string&, std::uint16_t) override {}
    void send(const GazeReport&, std::optional<double>) override {}
    void enqueue(const GazeReport&, double, std::optional<double>, std::function<void(bool)>) override {}
    void sendControl(const ControlMessage&, std::function<void(bool)>) override {}
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)>) override {}
    void disconnect(std::function<void()>) override {}
};

template <typename Endpoint>
std::vector<bool> motionAnswers(Endpoint& endpoint) {
    std::vector<bool> answers;
    bool called = false;
    endpoint.setOnMotionLaneStatus([&](const MotionLaneStatus&, double) { called = true; });
    endpoint.setOnMotionSnapshot([&](const ReceivedMotionSnapshot&, double) { called = true; });
    endpoint.setMotionAuthorityFence(std::nullopt, [&](bool taken) { answers.push_back(taken); });
    const MotionSnapshot snapshot = test::must(MotionSnapshot::make(
        test::fence(1, 1, 1), test::version(1), test::must(MotionSnapshotSequence::make(1)), test::total(3, 4), std::nullopt));
    endpoint.sendMotionSnapshot(snapshot, [&](bool sent) { answers.push_back(sent); });
    EXPECT_FALSE(called);
    return answers;
}

TEST(RuntimeServiceInterfaces, EndpointsWithoutAMotionLaneAnswerFalseAtOnce) {
    LaneLessListener listener;
    LaneLessDialer dialer;
    EXPECT_EQ(motionAnswers(listener), (std::vector<bool>{false, false}));
    EXPECT_EQ(motionAnswers(dialer), (std::vector<bool>{false, false}));
}

TEST(RuntimeServiceInterfaces, AJournalWriterThatCannotReadHasNoEntries) {
    class AppendOnly final : public JournalWriting {
    public:
        std::expected<void, JournalError> append(const JournalEntry&) override { return {}; }
    } writer;
    auto entries = writer.readEntries();
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->empty());
}

TEST(RuntimeServiceInterfaces, ACameraWithoutPreviewReadsNoPreviewHandler) {
    IdlePoseCameraSource source;
    source.setOnPreviewUpdate([](const CameraPreviewUpdate&) {});
    EXPECT_FALSE(static_cast<bool>(source.onPreviewUpdate()));
}

}  // namespace
}  // namespace veltrin
