#pragma once
// ClaimedBlocks: a row of blocks of work that threads share. Each block is
// unclaimed, claimed by the thread doing it, or done; only the claiming
// thread writes a block's results, and they are read once the block is done
// (release / acquire). Workers take the blocks in order (TakeInOrder) while
// one thread consumes them, doing a block itself when it gets there first
// (Await).

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/WorkerPool.h"

namespace bookdb {

class ClaimedBlocks {
public:
    // Blocks past a claimed one that Await does meanwhile.
    static constexpr uint32_t kHelpReach = 16;

    // `count` unclaimed blocks, taken from the first; throws std::bad_alloc.
    void Reset(uint32_t count) {
        if (count != count_) {
            state_.reset();
            count_ = 0;
            state_.reset(new std::atomic<uint8_t>[count]);
            count_ = count;
        }
        for (uint32_t b = 0; b < count; ++b) state_[b].store(kUnclaimed, std::memory_order_relaxed);
        Start();
    }
    void Clear() {
        state_.reset();
        count_ = 0;
    }
    uint32_t Count() const { return count_; }
    bool AllDone() const {
        for (uint32_t b = 0; b < count_; ++b)
            if (state_[b].load(std::memory_order_acquire) != kDone) return false;
        return true;
    }
    // The workers take blocks from the first again / take no more.
    void Start() {
        next_.store(0, std::memory_order_relaxed);
        stop_.store(false, std::memory_order_relaxed);
    }
    void Stop() { stop_.store(true, std::memory_order_relaxed); }
    bool Stopped() const { return stop_.load(std::memory_order_relaxed); }

    // Claims an unclaimed block and runs work(block) here; false when it
    // was taken. A work that throws gives the block back, to be done again
    // whole.
    template <class Work>
    bool Claim(uint32_t block, Work& work) {
        std::atomic<uint8_t>& state = state_[block];
        uint8_t seen = state.load(std::memory_order_relaxed);
        if (seen != kUnclaimed ||
            !state.compare_exchange_strong(seen, kClaimed, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        try {
            work(block);
        } catch (...) {
            state.store(kUnclaimed, std::memory_order_release);
            throw;
        }
        state.store(kDone, std::memory_order_release);
        return true;
    }

    // Makes sure the block is done, doing it here when no thread has
    // claimed it. While the thread that has does it, the next block nobody
    // has taken (up to kHelpReach on) is done here (the workers then pass
    // it by), so that the consumer takes the share that keeps it level with
    // them.
    template <class Work>
    void Await(uint32_t block, Work& work) {
        std::atomic<uint8_t>& state = state_[block];
        if (state.load(std::memory_order_acquire) == kDone || Claim(block, work)) return;
        for (uint32_t spins = 0; state.load(std::memory_order_acquire) != kDone;) {
            if (Claim(block, work)) return;  // given back by a worker that failed
            bool helped = false;
            for (uint32_t b = block + 1; b < count_ && b <= block + kHelpReach && !helped; ++b) helped = Claim(b, work);
            if (helped) continue;
            if (++spins < 4096) {
                core::WorkerPool::Relax();
            } else {
                std::this_thread::yield();
            }
        }
    }

    // A worker's task: takes unclaimed blocks in order until none is left
    // or Stop(). A work that throws stops the workers; its block is left
    // to Await.
    template <class Work>
    void TakeInOrder(Work& work) {
        while (!stop_.load(std::memory_order_relaxed)) {
            const uint32_t block = next_.fetch_add(1, std::memory_order_relaxed);
            if (block >= count_) return;
            try {
                Claim(block, work);
            } catch (...) {
                Stop();
                throw;
            }
        }
    }

private:
    enum : uint8_t { kUnclaimed, kClaimed, kDone };
    std::unique_ptr<std::atomic<uint8_t>[]> state_;
    uint32_t count_ = 0;
    std::atomic<uint32_t> next_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace bookdb
