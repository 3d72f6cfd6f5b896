#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VeltrinRovoriApp/AppLifecycleDelegate.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "tests/VeltrinRuntime/Support/AwaitableDriving.hpp"

namespace veltrin {
namespace {

using awaitable_test::Gate;

// A delivery target whose every call waits until the test answers it.
struct ScriptedTarget {
    struct Call {
        std::string path;
        Gate<bool> answer;
    };
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();

    AppLifecycleDelegate::OpenPairingDocument operation() const {
        return [calls = calls](PairingDocumentURL url) -> asio::awaitable<bool> {
            calls->push_back({url.path, {}});
            Gate<bool> answer = calls->back().answer;
            co_return co_await answer.wait();
        };
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Call& call : *calls) out.push_back(call.path);
        return out;
    }
};

class AppLifecycleDelegateTest : public ::testing::Test {
protected:
    void runDue() { scheduler.runDue(); }
    void install(const ScriptedTarget& target) {
        delegate->install({.stopAction = nullptr, .reply = nullptr, .openPairingDocument = target.operation()});
        runDue();
    }
    // Answers call `index` and lets the delegate see the answer.
    void answer(const ScriptedTarget& target, std::size_t index, bool imported) {
        (*target.calls)[index].answer.open(imported);
        runDue();
    }

    ManualRuntimeScheduler scheduler;
    std::shared_ptr<AppLifecycleDelegate> delegate = AppLifecycleDelegate::make(scheduler);
};

TEST(AppLifecycleDelegateKeyTest, NamesOneFileThroughDotsOnceWithoutFollowingLinks) {
    const std::string key = AppLifecycleDelegate::documentKey(PairingDocumentURL::file("/tmp/in/x.vtinvite"));
    EXPECT_EQ(key, "file:///tmp/in/x.vtinvite");
    for (const char* same : {"/tmp/in/./x.vtinvite", "/tmp/in/sub/../x.vtinvite", "/tmp/./other/../in/x.vtinvite",
                             "/tmp//in/x.vtinvite"}) {
        EXPECT_EQ(AppLifecycleDelegate::documentKey(PairingDocumentURL::file(same)), key) << same;
    }
    // The URL form and the path form of one file are one document.
    EXPECT_EQ(AppLifecycleDelegate::documentKey(*PairingDocumentURL::parse("file:///tmp/in/sub/..//x.vtinvite")), key);
    // Characters that would read as URL syntax are escaped, so distinct paths stay distinct.
    EXPECT_EQ(AppLifecycleDelegate::documentKey(PairingDocumentURL::file("/tmp/a b%#?.vtinvite")),
              "file:///tmp/a%20b%25%23%3F.vtinvite");
    EXPECT_NE(AppLifecycleDelegate::documentKey(PairingDocumentURL::file("/tmp/a%20b")),
              AppLifecycleDelegate::documentKey(PairingDocumentURL::file("/tmp/a b")));
    // Another scheme keeps its own text.
    EXPECT_EQ(AppLifecycleDelegate::documentKey(*PairingDocumentURL::parse("veltrin:invite/./a")), "veltrin:invite/./a");
}

TEST_F(AppLifecycleDelegateTest, OneDocumentThroughBothPathsIsDeliveredOnceAndNeverAgainAfterSuccess) {
    ScriptedTarget target;
    install(target);
    delegate->receiveOpenURL(*PairingDocumentURL::parse("file:///tmp/in/x.vtinvite"));
    EXPECT_TRUE(delegate->openFiles({"/tmp/in/../in/x.vtinvite"}));
    runDue();
    ASSERT_EQ(target.paths(), std::vector<std::string>{"/tmp/in/x.vtinvite"});
    answer(target, 0, true);
    EXPECT_TRUE(delegate->inFlightOpenURLKeys().empty());
    EXPECT_TRUE(delegate->completedOpenURLKeys().contains("file:///tmp/in/x.vtinvite"));

    delegate->openFiles({"/tmp/in/./x.vtinvite"});
    delegate->receiveOpenURL(PairingDocumentURL::file("/tmp/in/x.vtinvite"));
    runDue();
    EXPECT_EQ(target.calls->size(), 1U);
}

TEST_F(AppLifecycleDelegateTest, AFailedDeliveryIsForgottenSoTheDocumentCanComeAgain) {
    ScriptedTarget target;
    install(target);
    delegate->receiveOpenURL(PairingDocumentURL::file("/tmp/x.vtinvite"));
    runDue();
    // While it is in flight a second request is ignored.
    delegate->receiveOpenURL(PairingDocumentURL::file("/tmp/./x.vtinvite"));
    runDue();
    ASSERT_EQ(target.calls->size(), 1U);
    answer(target, 0, false);
    EXPECT_TRUE(delegate->inFlightOpenURLKeys().empty());
    EXPECT_TRUE(delegate->completedOpenURLKeys().empty());

    delegate->receiveOpenURL(PairingDocumentURL::file("/tmp/x.vtinvite"));
    runDue();
    ASSERT_EQ(target.calls->size(), 2U);
    answer(target, 1, true);
    delegate->receiveOpenURL(PairingDocumentURL::file("/tmp/x.vtinvite"));
    runDue();
    EXPECT_EQ(target.calls->size(), 2U);
}

TEST_F(AppLifecycleDelegateTest, DocumentsBeforeInstallAreDeliveredInArrivalOrderOneAtATime) {
    delegate->receiveOpenURL(PairingDocumentURL::file("/tmp/b.vtinvite"));
    delegate->openFiles({"/tmp/a.vtinvite", "/tmp/./b.vtinvite", "/tmp/c.vtinvite"});
    runDue();
    EXPECT_EQ(delegate->pendingOpenURLCount(), 3U);

    ScriptedTarget target;
    install(target);
    EXPECT_EQ(delegate->pendingOpenURLCount(), 0U);
    ASSERT_EQ(target.paths(), std::vector<std::string>{"/tmp/b.vtinvite"});
    answer(target, 0, false);
    ASSERT_EQ(target.paths(), (std::vector<std::string>{"/tmp/b.vtinvite", "/tmp/a.vtinvite"}));
    // A document arriving now, outside the batch, starts at once beside it.
    delegate->receiveOpenURL(PairingDocumentURL::file("/tmp/d.vtinvite"));
    runDue();
    ASSERT_EQ(target.calls->size(), 3U);
    EXPECT_EQ(target.paths()[2], "/tmp/d.vtinvite");
    answer(target, 1, true);
    ASSERT_EQ(target.calls->size(), 4U);
    EXPECT_EQ(target.paths()[3], "/tmp/c.vtinvite");
    answer(target, 3, true);
    answer(target, 2, true);
    EXPECT_EQ(delegate->completedOpenURLKeys(),
              (std::set<std::string>{"file:///tmp/a.vtinvite", "file:///tmp/c.vtinvite", "file:///tmp/d.vtinvite"}));
    EXPECT_TRUE(delegate->inFlightOpenURLKeys().empty());
}

TEST_F(AppLifecycleDelegateTest, ABatchStopsWhenTheDelegateIsGone) {
    delegate->openFiles({"/tmp/a.vtinvite", "/tmp/b.vtinvite"});
    ScriptedTarget target;
    install(target);
    ASSERT_EQ(target.calls->size(), 1U);
    delegate.reset();
    answer(target, 0, true);
    runDue();
    EXPECT_EQ(target.calls->size(), 1U);
}

TEST_F(AppLifecycleDelegateTest, OneQuitRunsOneStopAndRepliesAfterItEvenWhenItTimedOut) {
    int stops = 0;
    std::vector<bool> replies;
    Gate<bool> stopEnds;
    delegate->install({
        .stopAction = [&]() -> asio::awaitable<void> {
            ++stops;
            // The runtime's stop answers whether it finished in time; the quit ignores it.
            co_await stopEnds.wait();
        },
        .reply = [&](bool terminate) { replies.push_back(terminate); },
        .openPairingDocument = ScriptedTarget{}.operation(),
    });
    EXPECT_FALSE(AppLifecycleDelegate::applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppLifecycleDelegate::TerminateReply::later);
    EXPECT_TRUE(delegate->terminationStarted());
    runDue();
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppLifecycleDelegate::TerminateReply::later);
    runDue();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(replies.empty());
    stopEnds.open(false);
    runDue();
    EXPECT_EQ(replies, std::vector<bool>{true});
    delegate->applicationShouldTerminate();
    runDue();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(replies.size(), 1U);
}

}  // namespace
}  // namespace veltrin
