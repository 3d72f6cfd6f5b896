#include <gtest/gtest.h>

#include "IPCTestValues.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using namespace ipc_test;
using E = InjectorIPCCodecError;

TEST(InjectorIPCMessageModel, BatchResultCountMustLieIn1To128AlsoFromJson) {
    for (std::uint16_t count : {0, 129, 65535}) {
        EXPECT_EQ(InjectorIPCBatchResult::make(fence(), ReliableSequence::make(1).value(), count).error(),
                  E::invalidBatchCount(count));
    }
    for (std::uint16_t count : {1, 128}) {
        auto result = InjectorIPCBatchResult::make(fence(), ReliableSequence::make(9).value(), count);
        ASSERT_TRUE(result);
        EXPECT_EQ(InjectorIPCBatchResult::fromJson(result->toJson()).value(), *result);
    }
    auto json = InjectorIPCBatchResult::make(fence(), ReliableSequence::make(9).value(), 1)->toJson();
    json["acceptedEventCount"] = 129;
    EXPECT_EQ(InjectorIPCBatchResult::fromJson(json).error(), E::invalidBatchCount(129));
}

TEST(InjectorIPCMessageModel, MotionReceiptRefusesTheVirginWatermark) {
    EXPECT_EQ(InjectorIPCMotionReceipt::make(fence(), InputStateVersion(2), MotionWatermark::virgin).error(),
              E::invalidMotionReceipt());
    auto receipt = InjectorIPCMotionReceipt::make(fence(), InputStateVersion(2), MotionWatermark(1));
    ASSERT_TRUE(receipt);
    auto json = receipt->toJson();
    EXPECT_EQ(InjectorIPCMotionReceipt::fromJson(json).value(), *receipt);
    json["acceptedMotionWatermark"] = 0;
    EXPECT_EQ(InjectorIPCMotionReceipt::fromJson(json).error(), E::invalidMotionReceipt());
}

TEST(InjectorIPCMessageModel, StatusWithoutRevisionReadsAsRevision2) {
    auto json = status(3).toJson();
    EXPECT_EQ(InjectorIPCStatus::fromJson(json).value().protocolRevision, 3);
    json["protocolRevision"] = nullptr;
    EXPECT_EQ(InjectorIPCStatus::fromJson(json).value().protocolRevision, 2);
    json.erase("protocolRevision");
    EXPECT_EQ(InjectorIPCStatus::fromJson(json).value(), status(2));
    json["protocolRevision"] = 7;
    EXPECT_EQ(InjectorIPCStatus::fromJson(json).value().protocolRevision, 7);
    json["protocolRevision"] = 65536;
    EXPECT_EQ(InjectorIPCStatus::fromJson(json).error(), E::malformedPayload());
    json.erase("protocolRevision");
    json.erase("recoveryRequired");
    EXPECT_EQ(InjectorIPCStatus::fromJson(json).error(), E::malformedPayload());
}

TEST(InjectorIPCMessageModel, OperationsOfResponses) {
    EXPECT_EQ(InjectorIPCResponse::failure(InjectorIPCOperation::arm, InjectorIPCFailureCode::busy).operation(),
              InjectorIPCOperation::arm);
    EXPECT_EQ(InjectorIPCResponse::selfTest(InjectorIPCSelfTestResult::passed).operation(),
              InjectorIPCOperation::runSelfTest);
    EXPECT_EQ(InjectorIPCResponse::postEventAccess(InjectorIPCPostEventAccessResult::granted).operation(),
              InjectorIPCOperation::checkPostEventAccess);
    EXPECT_EQ(InjectorIPCResponse::wakeHandled().operation(), InjectorIPCOperation::handleWake);
    EXPECT_EQ(InjectorIPCResponse::recoverySweepFinished(CleanupResult::clean).operation(),
              InjectorIPCOperation::beginRecoverySweep);
    EXPECT_EQ(InjectorIPCRequest::checkPostEventAccess(true).operation(), InjectorIPCOperation::checkPostEventAccess);
    EXPECT_EQ(InjectorIPCRequest::motionSnapshot(motionSnapshot()).operation(), InjectorIPCOperation::motionSnapshot);
}

TEST(InjectorIPCMessageModel, DescriptionsNeverShowPayloadsOrRequestIDs) {
    const auto batch = InjectorIPCRequest::reliableBatch(keyBatch(128));
    EXPECT_EQ(batch.description(), "reliableBatch");
    EXPECT_EQ(InjectorIPCRequest::arm(fence(), 12345).description(), "arm");
    const auto failure = InjectorIPCResponse::failure(InjectorIPCOperation::arm, InjectorIPCFailureCode::busy);
    EXPECT_EQ(failure.description(), "injectorResponse(arm)");
    EXPECT_EQ(InjectorIPCResponseFrame::make(77, failure)->description(), "injectorResponse(arm)");
    EXPECT_EQ(InjectorIPCResponse::status(status()).description(), "injectorResponse(status)");
}

TEST(InjectorIPCMessageModel, FramesRefuseRequestID0) {
    EXPECT_EQ(InjectorIPCRequestFrame::make(0, InjectorIPCRequest::status()).error(), E::zeroRequestID());
    EXPECT_EQ(InjectorIPCResponseFrame::make(0, InjectorIPCResponse::wakeHandled()).error(), E::zeroRequestID());
    EXPECT_EQ(InjectorIPCRequestFrame::make(maxU64, InjectorIPCRequest::status())->requestID(), maxU64);
}

}  // namespace
}  // namespace veltrin
