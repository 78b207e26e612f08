/*
 * Runs a small tree of progress steps through begin, position, cancel, finish and reset, and
 * checks both the state of the steps and the notices that reach the tracker. The tracker is itself
 * the top step, so work begun on a child shows in its state and current step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProgressTracker.h"
#include "core/String.h"
#include "platform/Clock.h"

namespace {

using core::ProgressStep;

// Logs the notices as strings, so one comparison covers their number, order and content. The
// suffix marks those about the tracker itself.
class RecordingTracker : public core::ProgressTracker {
public:
    void ReportMessage(ProgressStep* step, int32_t kind, const core::String&) override {
        events.push_back("message " + std::to_string(kind) + (step == this ? " top" : ""));
    }
    void StepStateChanged(ProgressStep* step) override {
        events.push_back("state " + std::to_string(step->GetState()));
        // The lock is released before the observer hears anything.
        if (step != this) step->CountChildren();
    }
    void StepChanged(ProgressStep* step) override { events.push_back(step == this ? "changed top" : "changed"); }
    std::vector<std::string> events;
};

TEST(ProgressTracker, StepsRunFinishAndNotify) {
    platform::FixedClock clock(0, 10000000);
    platform::ScopedClock useClock(clock);
    RecordingTracker tracker;
    ProgressStep* parse = tracker.AddChild(100, 2.0, ProgressStep::kMeasureTime);
    ProgressStep* write = tracker.AddChild(50, 1.0, ProgressStep::kNeverCurrent);
    ASSERT_NE(parse, nullptr);
    ProgressStep* inner = parse->AddChild(10, 1.0, 0);
    EXPECT_EQ(tracker.CountChildren(), 2);
    EXPECT_EQ(tracker.GetChild(1), write);
    EXPECT_EQ(tracker.GetChild(2), nullptr);

    EXPECT_FALSE(parse->Begin(5));
    EXPECT_EQ(parse->GetState(), ProgressStep::kRunning);
    EXPECT_EQ(tracker.GetState(), ProgressStep::kRunning);
    EXPECT_EQ(tracker.CurrentStep(), parse);
    write->Begin(0);
    EXPECT_EQ(tracker.CurrentStep(), parse);  // write never becomes current

    parse->SetPosition(5);  // unchanged: no notification
    parse->SetPosition(6);
    // Moves the clock by 25000000 units, which must read as 2.5 seconds, so one second is 10000000
    // units.
    clock.Set(0, 10000000 + 25000000);
    tracker.Cancel();
    EXPECT_TRUE(parse->Finish());
    EXPECT_DOUBLE_EQ(parse->ElapsedSeconds(), 2.5);
    EXPECT_EQ(parse->Position(), 100);
    EXPECT_EQ(inner->GetState(), ProgressStep::kDone);
    EXPECT_EQ(inner->Position(), 10);
    EXPECT_TRUE(inner->IsCancelled());

    tracker.SumChildWeights();
    EXPECT_DOUBLE_EQ(tracker.Weight(), 3.0);
    // The cast is needed because the override with three parameters hides the inherited overload
    // with two.
    static_cast<ProgressStep&>(tracker).ReportMessage(1, core::String(u"line"));
    // In order: two children added to the top and one to parse, two steps entering state 1, the
    // move from 5 to 6, the finish, the summed weights and the message. Cancelling adds no entry,
    // nor does finishing inner along with parse.
    EXPECT_EQ(tracker.events, (std::vector<std::string>{"changed top", "changed top", "changed", "state 1", "state 1",
                                                        "changed", "state 2", "changed top", "message 1 top"}));
}

TEST(ProgressTracker, ResetRetiresOrResetsChildren) {
    core::ProgressTracker tracker;
    ProgressStep* a = tracker.AddChild(10, 1.0, 0);
    ProgressStep* aa = a->AddChild(4, 1.0, 0);
    a->Begin(3);
    aa->Begin(2);
    tracker.Cancel();
    tracker.Reset(false);
    EXPECT_FALSE(tracker.IsCancelled());
    EXPECT_EQ(tracker.CurrentStep(), nullptr);
    EXPECT_EQ(a->GetState(), ProgressStep::kIdle);
    EXPECT_EQ(aa->Position(), 0);
    EXPECT_EQ(tracker.CountChildren(), 1);

    tracker.Reset(true);
    // Steps retired by Reset(true) are no longer counted, yet the old pointer can still be read.
    // The next child added takes index 0 again.
    EXPECT_EQ(a->GetState(), ProgressStep::kDone);
    EXPECT_DOUBLE_EQ(a->Weight(), 0.0);
    EXPECT_EQ(tracker.CountChildren(), 0);
    ProgressStep* b = tracker.AddChild(1, 1.0, 0);
    EXPECT_EQ(tracker.CountChildren(), 1);
    EXPECT_EQ(tracker.GetChild(0), b);
}

}  // namespace
