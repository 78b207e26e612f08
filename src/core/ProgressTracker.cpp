/*
 * Keeps a tree of progress steps whose root is the tracker. An operation on a step climbs to the
 * root, takes the one mutex there and changes the step. The calls to StepChanged and
 * StepStateChanged come after the lock is released, while ReportMessage runs under it. Without a
 * mutex, the changes to the steps are skipped. Methods ending in Locked expect the caller to hold
 * the mutex already.
 */
#include "core/ProgressTracker.h"

#include <new>

#include "platform/Clock.h"

namespace core {
namespace {

// Holds the tree's mutex for a scope; `held` is false when there is none.
class TreeLock {
public:
    explicit TreeLock(std::recursive_mutex* mutex) : mutex_(mutex) {
        if (mutex_) mutex_->lock();
    }
    ~TreeLock() {
        if (mutex_) mutex_->unlock();
    }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
    bool held() const { return mutex_ != nullptr; }

private:
    std::recursive_mutex* mutex_;
};

}  // namespace

ProgressStep::ProgressStep(ProgressStep* parent, int32_t total, double weight, uint32_t flags)
    : parent_(parent), total_(total), weight_(weight), flags_(flags) {}

// A step owns its children, so deleting one removes its whole subtree. No lock is taken here:
// other threads must be done with these steps.
ProgressStep::~ProgressStep() {
    if (!children_) return;
    for (uint32_t i = 0; i < children_->Count(); ++i) delete children_->Get(i);
}

ProgressTracker& ProgressStep::Tracker() {
    ProgressStep* step = this;
    while (step->parent_) step = step->parent_;
    // The cast relies on the only step without a parent being the tracker itself.
    return static_cast<ProgressTracker&>(*step);
}

ProgressStep* ProgressStep::AddChild(int32_t total, double weight, uint32_t flags) {
    ProgressTracker& tracker = Tracker();
    ProgressStep* child = nullptr;
    {
        TreeLock lock(tracker.mutex_.get());
        if (lock.held()) {
            if (!children_) children_.reset(new (std::nothrow) Stack<ProgressStep*>);
            if (children_) child = new (std::nothrow) ProgressStep(this, total, weight, flags);
            if (child) {
                const uint32_t before = children_->Count();
                children_->Append(child);
                // An unchanged count means that the list did not take the child, so it is deleted
                // here and the caller gets null.
                if (children_->Count() == before) {  // the list could not grow
                    delete child;
                    child = nullptr;
                }
            }
        }
    }
    tracker.StepChanged(this);
    return child;
}

bool ProgressStep::Begin(int32_t position) {
    ProgressTracker& tracker = Tracker();
    {
        TreeLock lock(tracker.mutex_.get());
        if (lock.held()) {
            // Only an idle step is started. On a running or finished step, Begin just moves the
            // position; Reset makes the step idle again.
            if (state_ == kIdle) {
                state_ = kRunning;
                // Marks the direct parent only; steps further up keep their state.
                if (parent_) parent_->state_ = kRunning;
                if (!(flags_ & kNeverCurrent)) tracker.current_ = this;
                if (flags_ & kMeasureTime) startTime_ = platform::GetSystemFileTime();
            }
            position_ = position;
        }
    }
    tracker.StepStateChanged(this);
    return tracker.Cancelled();
}

// Marks the whole subtree done, including children that were never begun. Elapsed time is stored
// only for the step on which Finish was called.
void ProgressStep::FinishLocked() {
    state_ = kDone;
    position_ = total_;
    if (!children_) return;
    for (uint32_t i = 0; i < children_->Count(); ++i) children_->Get(i)->FinishLocked();
}

bool ProgressStep::Finish() {
    ProgressTracker& tracker = Tracker();
    {
        TreeLock lock(tracker.mutex_.get());
        if (lock.held()) {
            // The clock counts units of 100 ns: a difference of 25,000,000 gives 2.5 seconds.
            if (flags_ & kMeasureTime) elapsedSeconds_ = double(platform::GetSystemFileTime() - startTime_) * 1e-7;
            FinishLocked();
        }
    }
    tracker.StepStateChanged(this);
    return tracker.Cancelled();
}

void ProgressStep::SetPosition(int32_t position) {
    ProgressTracker& tracker = Tracker();
    {
        TreeLock lock(tracker.mutex_.get());
        // An unchanged position returns early, so repeated calls with the same value do not reach
        // StepChanged.
        if (!lock.held() || position_ == position) return;
        position_ = position;
    }
    tracker.StepChanged(this);
}

void ProgressStep::SetWeight(double weight) {
    ProgressTracker& tracker = Tracker();
    {
        TreeLock lock(tracker.mutex_.get());
        if (lock.held()) weight_ = weight;
    }
    tracker.StepChanged(this);
}

void ProgressStep::SumChildWeights() {
    ProgressTracker& tracker = Tracker();
    {
        TreeLock lock(tracker.mutex_.get());
        if (lock.held()) {
            // Adds up the direct children only. Children retired by Reset are included, but their
            // weight was set to 0 there. With no children the sum is 0.
            double sum = 0.0;
            if (children_) {
                for (uint32_t i = 0; i < children_->Count(); ++i) sum += children_->Get(i)->weight_;
            }
            weight_ = sum;
        }
    }
    tracker.StepChanged(this);
}

ProgressStep* ProgressStep::GetChild(int32_t i) {
    TreeLock lock(Tracker().mutex_.get());
    if (!lock.held() || !children_ || i < 0) return nullptr;
    // Indexes count from the first child that is not retired. With five children and firstActive_
    // at 3, index 0 gives the fourth child and index 2 gives null. The 64-bit sum cannot overflow.
    const int64_t index = int64_t(i) + firstActive_;
    return index < int64_t(children_->Count()) ? children_->Get(uint32_t(index)) : nullptr;
}

int32_t ProgressStep::CountChildren() {
    TreeLock lock(Tracker().mutex_.get());
    if (!children_) return 0;
    return int32_t(children_->Count()) - firstActive_;
}

bool ProgressStep::IsCancelled() { return Tracker().Cancelled(); }

void ProgressStep::ReportMessage(int32_t kind, const String& text) {
    ProgressTracker& tracker = Tracker();
    TreeLock lock(tracker.mutex_.get());
    // The observer is called with the mutex held, so it must not wait for another thread that
    // needs the tree. As the mutex is recursive, it may call back into the steps on the same
    // thread.
    if (lock.held()) static_cast<ProgressObserver&>(tracker).ReportMessage(this, kind, text);
}

void ProgressStep::ResetLocked(bool retire) {
    position_ = 0;
    state_ = kIdle;
    startTime_ = platform::GetSystemFileTime();
    if (!children_) return;
    for (uint32_t i = uint32_t(firstActive_); i < children_->Count(); ++i) {
        ProgressStep* child = children_->Get(i);
        // Retired children stay in the list, so pointers to them remain valid until the parent is
        // destroyed. Without retiring, the reset goes down through the active children.
        if (retire) {
            child->state_ = kDone;
            child->weight_ = 0.0;
        } else {
            child->ResetLocked(false);
        }
    }
    // Later children are appended behind this mark, and GetChild and CountChildren then see only
    // those.
    if (retire) firstActive_ = int32_t(children_->Count());
}

void ProgressStep::Reset(bool retire) {
    TreeLock lock(Tracker().mutex_.get());
    if (lock.held()) ResetLocked(retire);
}

ProgressTracker::ProgressTracker()
    : ProgressStep(nullptr, 1, 1.0, 0), mutex_(new (std::nothrow) std::recursive_mutex) {}

ProgressTracker::~ProgressTracker() = default;

void ProgressTracker::Reset(bool retire) {
    TreeLock lock(mutex_.get());
    if (!lock.held()) return;
    // Resetting the root also clears the cancel flag and the current step, which a reset of a
    // single step leaves alone.
    cancelled_.store(false);
    current_ = nullptr;
    ResetLocked(retire);
}

ProgressStep* ProgressTracker::CurrentStep() {
    TreeLock lock(mutex_.get());
    // Finish does not clear this pointer, so the step returned may already be done.
    return current_;
}

}  // namespace core
