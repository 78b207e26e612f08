#pragma once
// WorkerPool: a few persistent threads that run a batch of tasks together
// with the calling thread. Run(count, task) hands out the task numbers 0 to
// count - 1 in increasing order to whichever thread is free (the caller
// too) and returns once every task has ended, so that what the tasks wrote
// is visible to the caller. Tasks of one Run must not write what another
// task of it reads or writes.
//
// The threads are started by the first Run of more than one task and end
// with the pool. With one usable processor, a limit of one thread, or when
// no thread can be made, every task runs on the calling thread, in order.
// A single task runs on the calling thread. An exception thrown by tasks
// is thrown again by Run once all of them have ended (that of the lowest
// task number). One Run at a time.
//
// RunBeside(count, task, own) runs own() on the calling thread while the
// other threads take the tasks; once own() has returned the caller takes the
// tasks left too, and the call returns when all have ended. Without other
// threads own() runs first and then every task, in order. An exception
// thrown by own() is thrown again after the tasks have ended (before any of
// theirs).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace core {

class WorkerPool {
public:
    static constexpr unsigned kMaxThreads = 8;
    // 0: the processors this process may use, at most kMaxThreads.
    explicit WorkerPool(unsigned threads = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads that may run tasks, the caller included (what was asked; the
    // threads actually made may be fewer).
    unsigned Threads() const { return threads_; }
    // Changes the thread count (0 as in the constructor); the threads made
    // so far end first.
    void SetThreads(unsigned threads);

    template <class Task>
    void Run(uint32_t count, Task&& task) {
        using T = std::remove_reference_t<Task>;
        RunTasks(count, [](void* context, uint32_t i) { (*static_cast<T*>(context))(i); },
                 const_cast<void*>(static_cast<const void*>(&task)));
    }

    template <class Task, class Own>
    void RunBeside(uint32_t count, Task&& task, Own&& own) {
        using T = std::remove_reference_t<Task>;
        using O = std::remove_reference_t<Own>;
        RunTasks(count, [](void* context, uint32_t i) { (*static_cast<T*>(context))(i); },
                 const_cast<void*>(static_cast<const void*>(&task)),
                 [](void* context) { (*static_cast<O*>(context))(); },
                 const_cast<void*>(static_cast<const void*>(&own)));
    }

    // The processors this process may run on (at least 1).
    static unsigned UsableProcessors();
    // One turn of a thread that spins while it waits for another.
    static void Relax();

private:
    using TaskFunction = void (*)(void*, uint32_t);
    using OwnFunction = void (*)(void*);
    // With `own`, the caller runs it before it takes tasks (RunBeside).
    void RunTasks(uint32_t count, TaskFunction function, void* context, OwnFunction own = nullptr,
                  void* ownContext = nullptr);
    void Start();
    void Stop();
    // A worker's loop; `seen` is the last generation before it started.
    void Work(uint32_t seen);
    // Claims and runs tasks of `generation` until none is left; true when
    // it ran one.
    bool Drain(uint32_t generation, TaskFunction function, void* context, uint32_t count);
    void RunOne(TaskFunction function, void* context, uint32_t i);

    unsigned threads_ = 1;
    bool started_ = false;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ = false;
    // Set under the mutex for each Run; read by the workers under it.
    TaskFunction function_ = nullptr;
    void* context_ = nullptr;
    uint32_t count_ = 0;
    std::atomic<uint32_t> generation_{0};
    // generation << 32 | the next task number: a thread that took an older
    // generation can never claim a task of a newer one.
    std::atomic<uint64_t> next_{0};
    std::atomic<uint32_t> pending_{0};  // tasks of the Run not yet ended
    std::exception_ptr error_;          // under the mutex
    uint32_t errorTask_ = UINT32_MAX;
};

}  // namespace core
