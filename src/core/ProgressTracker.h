#pragma once
// Progress of long work as a tree of weighted steps, with elapsed times, a
// current step, a cancel request and an observer that hears of every
// change. Long-running code holds a ProgressStep pointer and, when it is
// set, adds child steps, moves positions, begins and finishes steps and asks
// whether the user cancelled. The compiler attaches no tracker, so its step
// pointers stay null; a front end that wants progress derives a tracker and
// overrides the observer's notifications.
//
// One mutex per tree, owned by the tracker, serialises every change; the
// observer is called after the lock is released, so it may call back into
// the tree. The cancel request is read without the lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Stack.h"

namespace core {

class String;
class ProgressStep;
class ProgressTracker;

class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    virtual void ReportMessage(ProgressStep* step, int32_t kind, const String& text) = 0;
    // A step began or finished.
    virtual void StepStateChanged(ProgressStep* step) = 0;
    // A step's position, weight or children changed.
    virtual void StepChanged(ProgressStep* step) = 0;
};

class ProgressStep {
public:
    enum State : int32_t { kIdle = 0, kRunning = 1, kDone = 2 };
    // Flag bits.
    static constexpr uint32_t kMeasureTime = 0x1;
    static constexpr uint32_t kNeverCurrent = 0x2;  // does not become the tracker's current step

    virtual ~ProgressStep();
    ProgressStep(const ProgressStep&) = delete;
    ProgressStep& operator=(const ProgressStep&) = delete;

    // Appends a child step (owned by this one); null when it cannot be made
    // or the tree has no mutex.
    ProgressStep* AddChild(int32_t total, double weight, uint32_t flags);
    // An idle step and its parent become running, the step the tracker's
    // current one (unless kNeverCurrent), and its start time is taken (with
    // kMeasureTime); then the position is set. Answers the cancel request.
    bool Begin(int32_t position);
    // The step and all below it become done with position = total; with
    // kMeasureTime the elapsed seconds are measured. Answers the cancel request.
    bool Finish();
    void SetPosition(int32_t position);
    void SetWeight(double weight);
    // The weight becomes the sum of all children's weights.
    void SumChildWeights();
    // The i-th active child; null beyond them or without a mutex.
    ProgressStep* GetChild(int32_t i);
    // Children from the first active one on.
    int32_t CountChildren();
    bool IsCancelled();
    // Hands a message for this step to the observer, under the lock.
    void ReportMessage(int32_t kind, const String& text);
    // Position 0, idle, start time now. With `retire` every existing child
    // becomes done with weight 0 and is no longer counted as active;
    // otherwise every child is reset the same way.
    virtual void Reset(bool retire);

    ProgressStep* Parent() const { return parent_; }
    int32_t Total() const { return total_; }
    int32_t Position() const { return position_; }
    double Weight() const { return weight_; }
    State GetState() const { return state_; }
    uint32_t Flags() const { return flags_; }
    double ElapsedSeconds() const { return elapsedSeconds_; }

protected:
    ProgressStep(ProgressStep* parent, int32_t total, double weight, uint32_t flags);

    // The top of the tree.
    ProgressTracker& Tracker();
    void ResetLocked(bool retire);

private:
    void FinishLocked();

    ProgressStep* parent_;
    std::unique_ptr<Stack<ProgressStep*>> children_;  // made at the first child
    uint64_t startTime_ = 0;                           // 100-ns units
    double elapsedSeconds_ = 0.0;
    int32_t total_;
    int32_t position_ = 0;
    double weight_;
    State state_ = kIdle;
    uint32_t flags_;
    int32_t firstActive_ = 0;  // children below it are retired
};

class ProgressTracker : public ProgressStep, public ProgressObserver {
public:
    // A tracker with its own mutex.
    ProgressTracker();
    ~ProgressTracker() override;

    // Clears the cancel request and the current step, then resets the tree.
    void Reset(bool retire) override;

    void Cancel() { cancelled_.store(true); }
    bool Cancelled() const { return cancelled_.load(); }
    // The step most recently begun; null at first.
    ProgressStep* CurrentStep();

    // The tracker's own notifications do nothing; a derived tracker listens.
    void ReportMessage(ProgressStep*, int32_t, const String&) override {}
    void StepStateChanged(ProgressStep*) override {}
    void StepChanged(ProgressStep*) override {}
    using ProgressStep::ReportMessage;

private:
    friend class ProgressStep;
    std::unique_ptr<std::recursive_mutex> mutex_;
    std::atomic<bool> cancelled_{false};
    ProgressStep* current_ = nullptr;
};

}  // namespace core
