// The worker pool runs every task once, holds the producer while its queue is full, and
// reports threads that cannot start as an error naming them.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "base/SWorkerPool.h"

namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, EveryTaskRunsOnce) {
    std::vector<std::atomic<int>> runs(2000);
    std::vector<std::atomic<int>> items(7);
    {
        SWorkerPool pool("the threads of the test", 3, 2);
        // Two producers at once, and a loop over items between them.
        auto other = std::async(std::launch::async, [&] {
            for (size_t i = 1000; i < runs.size(); ++i) {
                pool.Submit([&runs, i] { ++runs[i]; });
            }
        });
        for (size_t i = 0; i < 1000; ++i) {
            pool.Submit([&runs, i] { ++runs[i]; });
        }
        pool.ForEach(static_cast<int>(items.size()), [&](int i) { ++items[i]; });
        other.get();
        pool.Finish();
        pool.Submit([&runs] { ++runs[0]; });  // after Finish: on this thread
    }
    EXPECT_EQ(runs[0], 2);
    for (size_t i = 1; i < runs.size(); ++i) {
        ASSERT_EQ(runs[i], 1) << i;
    }
    for (const auto& item : items) {
        EXPECT_EQ(item, 1);
    }
}

TEST(WorkerPool, FullQueueHoldsTheProducer) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<int> started{0};
    SWorkerPool pool("the threads of the test", 1, 2);
    auto task = [&] {
        ++started;
        gate.wait();
    };
    pool.Submit(task);  // taken by the thread, which then waits at the gate
    while (started == 0) {
        std::this_thread::sleep_for(1ms);
    }
    pool.Submit(task);
    pool.Submit(task);  // the queue is full
    auto producer = std::async(std::launch::async, [&] { pool.Submit(task); });
    EXPECT_EQ(producer.wait_for(200ms), std::future_status::timeout);
    open.set_value();
    ASSERT_EQ(producer.wait_for(60s), std::future_status::ready);
    pool.Finish();
    EXPECT_EQ(started, 4);
}

TEST(WorkerPool, ThreadsThatCannotStartAreAnError) {
    // The third thread cannot start, as when the process is at its limit of threads.
    std::atomic<int> starts{0};
    const SWorkerPool::SThreadStarter before =
        SWorkerPool::SetThreadStarter([&](std::function<void()> work) {
            if (++starts == 3) {
                throw std::system_error(EAGAIN, std::generic_category());
            }
            return std::thread(std::move(work));
        });
    try {
        SWorkerPool pool("the threads that write the stills", 4);
        ADD_FAILURE() << "the pool started";
    } catch (const SWorkerStartError& error) {
        EXPECT_STREQ(error.what(),
                     "cannot start the threads that write the stills: Resource temporarily "
                     "unavailable");
    }
    SWorkerPool::SetThreadStarter(before);
    // The two that started have ended (a thread left running would end the program), and
    // the next pool starts as usual.
    std::atomic<int> runs{0};
    SWorkerPool pool("the threads of the test", 2);
    pool.ForEach(4, [&](int) { ++runs; });
    EXPECT_EQ(runs, 4);
}

}  // namespace
