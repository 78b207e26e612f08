#include "core/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace core {

namespace {

// Spins of a thread that waits before it sleeps: a Run that follows soon
// (the tasks of a parse come a fraction of a millisecond apart) then finds
// the workers awake. A worker that found no task in the last Run sleeps at
// once, so that a pool larger than its Runs need does not keep its spare
// threads busy.
constexpr uint32_t kSpins = 1u << 14;

// The caller's own work (none without `own`), and what it threw.
std::exception_ptr RunOwn(void (*own)(void*), void* context) {
    if (own == nullptr) return nullptr;
    try {
        own(context);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

void WorkerPool::Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

unsigned WorkerPool::UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned threads) { SetThreads(threads); }

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::SetThreads(unsigned threads) {
    Stop();
    if (threads == 0) threads = UsableProcessors();
    threads_ = std::clamp(threads, 1u, kMaxThreads);
}

void WorkerPool::Start() {
    started_ = true;
    stopping_ = false;
    // A thread that starts late must still take the Run being started.
    const uint32_t seen = generation_.load(std::memory_order_relaxed);
    for (unsigned k = 1; k < threads_; ++k) {
        try {
            workers_.emplace_back([this, seen] { Work(seen); });
        } catch (const std::system_error&) {
            break;  // the threads made so far do the work
        }
    }
}

void WorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    started_ = false;
}

void WorkerPool::RunOne(TaskFunction function, void* context, uint32_t i) {
    try {
        function(context, i);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (i < errorTask_) {
            errorTask_ = i;
            error_ = std::current_exception();
        }
    }
}

bool WorkerPool::Drain(uint32_t generation, TaskFunction function, void* context, uint32_t count) {
    uint64_t v = next_.load(std::memory_order_relaxed);
    bool ran = false;
    for (;;) {
        if (uint32_t(v >> 32) != generation || uint32_t(v) >= count) return ran;
        if (!next_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) continue;
        ran = true;
        RunOne(function, context, uint32_t(v));
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
        v = next_.load(std::memory_order_relaxed);
    }
}

void WorkerPool::Work(uint32_t seen) {
    for (bool ran = false;;) {
        for (uint32_t k = 0; ran && k < kSpins && generation_.load(std::memory_order_relaxed) == seen; ++k) Relax();
        TaskFunction function;
        void* context;
        uint32_t count;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_relaxed) != seen; });
            if (stopping_) return;
            seen = generation_.load(std::memory_order_relaxed);
            function = function_;
            context = context_;
            count = count_;
        }
        ran = Drain(seen, function, context, count);
    }
}

void WorkerPool::RunTasks(uint32_t count, TaskFunction function, void* context, OwnFunction own,
                          void* ownContext) {
    if (count == 0 && own == nullptr) return;
    if (threads_ > 1 && (count > 1 || (own != nullptr && count != 0)) && !started_) Start();
    if (workers_.empty() || count == 0 || (count == 1 && own == nullptr)) {
        const std::exception_ptr ownError = RunOwn(own, ownContext);
        try {
            for (uint32_t i = 0; i < count; ++i) function(context, i);
        } catch (...) {
            if (!ownError) throw;
        }
        if (ownError) std::rethrow_exception(ownError);
        return;
    }
    uint32_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        function_ = function;
        context_ = context;
        count_ = count;
        error_ = nullptr;
        errorTask_ = UINT32_MAX;
        pending_.store(count, std::memory_order_relaxed);
        generation = generation_.load(std::memory_order_relaxed) + 1;
        next_.store(uint64_t(generation) << 32, std::memory_order_relaxed);
        generation_.store(generation, std::memory_order_release);
    }
    // As many sleeping workers as the tasks besides the caller's can use
    // (all of them when the caller has its own work first).
    const size_t wake = own != nullptr ? count : count - 1;
    for (size_t k = 0; k < std::min<size_t>(wake, workers_.size()); ++k) wake_.notify_one();
    const std::exception_ptr ownError = RunOwn(own, ownContext);
    Drain(generation, function, context, count);
    for (uint32_t k = 0; k < kSpins && pending_.load(std::memory_order_acquire) != 0; ++k) Relax();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_.load(std::memory_order_acquire) == 0; });
        error = std::move(error_);
        error_ = nullptr;
    }
    if (ownError) std::rethrow_exception(ownError);
    if (error) std::rethrow_exception(error);
}

}  // namespace core
