#include "VeltrinRuntime/EventFunnel.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "Support/MainExecutorDriving.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

struct Stamped {
    int producer;
    int sequence;
    bool operator==(const Stamped&) const = default;
};

// The one consumer task, on the manual main executor: it records what it takes, on the
// main executor only.
template <typename Event>
struct Consumer {
    std::vector<Event> taken;
    std::atomic<bool> ended{false};
    std::atomic<bool> offMain{false};

    void start(ManualRuntimeScheduler& main, std::shared_ptr<EventFunnel<Event>> funnel) {
        asio::co_spawn(
            MainExecutorAsioAdapter(main),
            [this, &main, funnel]() -> asio::awaitable<void> {
                while (std::optional<Event> event = co_await funnel->next()) {
                    if (!main.isCurrent()) offMain = true;
                    taken.push_back(std::move(*event));
                }
                ended = true;
            },
            asio::detached);
    }
};

TEST(EventFunnelConcurrency, KeepsEachProducersOrderAndEndsAfterTheBufferedEvents) {
    ManualRuntimeScheduler main;
    auto funnel = std::make_shared<EventFunnel<Stamped>>();
    Consumer<Stamped> consumer;
    consumer.start(main, funnel);
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([funnel, p] {
            for (int i = 0; i < perProducer; ++i) funnel->emit({p, i});
        });
    }
    // The consumer takes some while the producers still run.
    for (int i = 0; i < 20; ++i) {
        main.runDue();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& t : threads) t.join();
    funnel->finish();
    funnel->emit({9, 0});  // after finish: dropped
    ASSERT_TRUE(test_support::runDueUntil(main, [&] { return consumer.ended.load(); }));

    ASSERT_EQ(consumer.taken.size(), std::size_t{producers * perProducer});
    std::vector<int> next(producers, 0);
    for (const Stamped& event : consumer.taken) {
        ASSERT_LT(event.producer, producers);
        ASSERT_EQ(event.sequence, next[event.producer]) << "producer " << event.producer;
        ++next[event.producer];
    }
    EXPECT_FALSE(consumer.offMain.load());
}

TEST(EventFunnel, BufferedEventsOutliveFinishAndLaterOnesAreDropped) {
    ManualRuntimeScheduler main;
    auto funnel = std::make_shared<EventFunnel<int>>();
    funnel->emit(1);
    funnel->emit(2);
    funnel->finish();
    funnel->emit(3);
    funnel->finish();
    Consumer<int> consumer;
    consumer.start(main, funnel);
    ASSERT_TRUE(test_support::runDueUntil(main, [&] { return consumer.ended.load(); }));
    EXPECT_EQ(consumer.taken, (std::vector<int>{1, 2}));
}

TEST(EventFunnel, AWaitingConsumerWakesForEachEventAndForFinish) {
    ManualRuntimeScheduler main;
    auto funnel = std::make_shared<EventFunnel<int>>();
    Consumer<int> consumer;
    consumer.start(main, funnel);
    main.runDue();
    EXPECT_TRUE(consumer.taken.empty());
    std::thread([funnel] { funnel->emit(7); }).join();
    main.runDue();
    EXPECT_EQ(consumer.taken, (std::vector<int>{7}));
    EXPECT_FALSE(consumer.ended.load());
    std::thread([funnel] { funnel->finish(); }).join();
    main.runDue();
    EXPECT_TRUE(consumer.ended.load());
}

TEST(EventFunnel, BoundedBufferingKeepsTheOldestOrTheNewest) {
    const struct {
        EventFunnelBuffering buffering;
        std::vector<int> expected;
    } cases[] = {
        {EventFunnelBuffering::unbounded(), {1, 2, 3, 4}},
        {EventFunnelBuffering::bufferingOldest(2), {1, 2}},
        {EventFunnelBuffering::bufferingNewest(2), {3, 4}},
        {EventFunnelBuffering::bufferingNewest(0), {}},
    };
    for (const auto& c : cases) {
        ManualRuntimeScheduler main;
        auto funnel = std::make_shared<EventFunnel<int>>(c.buffering);
        for (int i = 1; i <= 4; ++i) funnel->emit(i);
        funnel->finish();
        Consumer<int> consumer;
        consumer.start(main, funnel);
        ASSERT_TRUE(test_support::runDueUntil(main, [&] { return consumer.ended.load(); }));
        EXPECT_EQ(consumer.taken, c.expected);
    }
}

}  // namespace
}  // namespace veltrin
