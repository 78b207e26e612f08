#include "core/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every task of every Run runs exactly once and its writes are seen by the
// caller, across many Runs in a row (a worker late for one Run must not
// claim a task of the next), for each thread count and task count.
TEST(WorkerPool, RunsEveryTaskOnceAndWaitsForAll) {
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        core::WorkerPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (const uint32_t count : {0u, 1u, 2u, 7u, 64u}) {
            std::vector<uint32_t> hits(count, 0);
            for (uint32_t round = 0; round < 200; ++round) {
                pool.Run(count, [&](uint32_t i) { hits[i] += i + 1; });
            }
            for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 200 * (i + 1)) << threads << " " << count;
        }
    }
}

TEST(WorkerPool, OneThreadRunsTheTasksInOrderOnTheCaller) {
    core::WorkerPool pool(1);
    std::vector<uint32_t> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    pool.Run(5, [&](uint32_t i) {
        order.push_back(i);
        elsewhere |= std::this_thread::get_id() != caller;
    });
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(elsewhere);
}

// A single task runs on the caller, also with other threads about.
TEST(WorkerPool, ASingleTaskRunsOnTheCaller) {
    core::WorkerPool pool(4);
    pool.Run(4, [](uint32_t) {});  // the threads are started
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran;
    pool.Run(1, [&](uint32_t) { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, caller);
}

// Tasks really run side by side: with four threads, four tasks that each
// wait for all four to have started finish (one thread alone would never
// get past the first).
TEST(WorkerPool, TasksRunAtOnce) {
    core::WorkerPool pool(4);
    std::atomic<uint32_t> started{0};
    pool.Run(4, [&](uint32_t) {
        started.fetch_add(1);
        while (started.load() < 4) std::this_thread::yield();
    });
    EXPECT_EQ(started.load(), 4u);
}

// A throwing task: the other tasks still end, Run throws the exception of
// the lowest task number, and the pool serves the next Run.
TEST(WorkerPool, AnExceptionReachesTheCallerAfterAllTasks) {
    for (const unsigned threads : {1u, 4u}) {
        core::WorkerPool pool(threads);
        std::atomic<uint32_t> ran{0};
        try {
            pool.Run(16, [&](uint32_t i) {
                ran.fetch_add(1);
                if (i == 5 || i == 9) throw std::runtime_error(std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "5");
        }
        if (threads > 1) {
            EXPECT_EQ(ran.load(), 16u);
        }
        uint32_t sum = 0;
        std::vector<uint32_t> part(8, 0);
        pool.Run(8, [&](uint32_t i) { part[i] = i; });
        for (uint32_t v : part) sum += v;
        EXPECT_EQ(sum, 28u);
    }
}

// RunBeside: the caller's own work runs on the caller, every task once,
// and the tasks run beside it (with other threads, a task that waits for
// the own work to start ends); the own work's exception reaches the caller
// after the tasks, and before theirs; one thread runs it first, then the tasks.
TEST(WorkerPool, RunBesideRunsTheCallersWorkWithTheTasks) {
    const std::thread::id caller = std::this_thread::get_id();
    for (const unsigned threads : {1u, 2u, 3u}) {
        core::WorkerPool pool(threads);
        for (const uint32_t count : {0u, 1u, 2u, 5u}) {
            SCOPED_TRACE(testing::Message() << threads << " " << count);
            for (uint32_t round = 0; round < 50; ++round) {
                std::vector<uint32_t> hits(count, 0);
                std::vector<uint32_t> order;
                std::atomic<bool> ownStarted{false};
                bool ownElsewhere = false;
                pool.RunBeside(
                    count,
                    [&](uint32_t i) {
                        // With other threads the first task waits for the
                        // own work, which never waits: both run at once.
                        if (threads > 1 && i == 0)
                            while (!ownStarted.load()) std::this_thread::yield();
                        ++hits[i];
                    },
                    [&] {
                        ownStarted.store(true);
                        ownElsewhere = std::this_thread::get_id() != caller;
                        if (threads == 1) order.push_back(uint32_t(std::count(hits.begin(), hits.end(), 1u)));
                    });
                EXPECT_FALSE(ownElsewhere);
                EXPECT_TRUE(ownStarted.load());
                for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1u) << i;
                if (threads == 1) {
                    EXPECT_EQ(order, std::vector<uint32_t>{0});
                }
            }
        }
        std::atomic<uint32_t> ran{0};
        try {
            pool.RunBeside(
                6,
                [&](uint32_t i) {
                    ran.fetch_add(1);
                    if (i == 2) throw std::runtime_error("task");
                },
                [] { throw std::runtime_error("own"); });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "own");
        }
        if (threads > 1) {
            EXPECT_EQ(ran.load(), 6u);
        }
        std::vector<uint32_t> part(4, 0);
        pool.Run(4, [&](uint32_t i) { part[i] = i + 1; });
        EXPECT_EQ(part, (std::vector<uint32_t>{1, 2, 3, 4}));
    }
}

TEST(WorkerPool, ThreadCountFollowsTheUsableProcessors) {
    const unsigned usable = core::WorkerPool::UsableProcessors();
    EXPECT_GE(usable, 1u);
    core::WorkerPool pool;
    EXPECT_EQ(pool.Threads(), std::min(usable, core::WorkerPool::kMaxThreads));
    pool.SetThreads(100);
    EXPECT_EQ(pool.Threads(), core::WorkerPool::kMaxThreads);
}

}  // namespace
