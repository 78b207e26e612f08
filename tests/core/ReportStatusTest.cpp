/*
 * Checks how reported codes reach a ReportStatus and, as text, the current message sink. The two
 * are separate: the status takes the code even when no sink can print. Constructing a sink makes
 * it current and destroying it brings an earlier living one back, so the tests hold sinks in
 * unique_ptr to choose when each one ends. The locking tests use a second thread, because the
 * sink's mutex lets its holder in again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "RecordingSink.h"
#include "core/ReportStatus.h"

namespace {

using coretest::RecordingConsoleSink;
using coretest::RecordingSink;

TEST(ReportStatus, ReportersRecordAndPrint) {
    auto sink = std::make_unique<RecordingSink>();
    core::ReportStatus status;
    core::ReportError(3, status);
    core::ReportWarning(12, status, sink->Arg(u"a.htm"));
    // The number 4 is printed padded to seven digits, and an argument that the message has no
    // place for leaves no trace in the text.
    core::ReportInfo(13, status, 4, sink->Arg(u"unused"));
    EXPECT_EQ(status.lastError, 3);
    EXPECT_EQ(status.lastWarning, 12);
    EXPECT_EQ(status.lastInfo, 13);
    ASSERT_EQ(sink->messages.size(), 3u);
    EXPECT_EQ(sink->messages[0], "Error(core): Failed memory allocation in class String.\n");
    EXPECT_EQ(sink->messages[1], "Warning(parsing): Found an unsupported text encoding.        in file: a.htm\n");
    EXPECT_EQ(sink->messages[2], "Info(rovaze): Building RUXA file, record count:   0000004\n");
    // Clear resets the error and the warning but leaves the last info code, here 13.
    status.Clear();
    EXPECT_EQ(status.lastError, 0);
    EXPECT_EQ(status.lastWarning, 0);
    EXPECT_EQ(status.lastInfo, 13);
}

TEST(ReportStatus, SilentStatusPrintsNothingAndKeepsItsLastError) {
    auto sink = std::make_unique<RecordingSink>();
    core::ReportStatus status;
    status.lastError = 7;
    status.silent = true;
    core::ReportError(3, status);
    core::ReportWarning(12, status);
    core::ReportInfo(28, status);
    // Silence treats the codes differently: the error 3 does not replace the 7, while the warning
    // and the info are recorded as usual.
    EXPECT_EQ(status.lastError, 7);
    EXPECT_EQ(status.lastWarning, 12);
    EXPECT_EQ(status.lastInfo, 28);
    EXPECT_TRUE(sink->messages.empty());
}

TEST(ReportStatus, WarningTwoIsRecordedButNeverPrinted) {
    auto sink = std::make_unique<RecordingSink>();
    core::ReportStatus status;
    core::ReportWarning(core::kEndOfTextWarning, status);
    EXPECT_EQ(status.lastWarning, 2);
    EXPECT_TRUE(sink->messages.empty());
}

TEST(ReportStatus, WithoutAUsableSinkCodesAreStillRecorded) {
    core::ReportStatus status;
    ASSERT_EQ(core::CurrentMessageSink(), nullptr);
    core::ReportError(3, status);
    EXPECT_EQ(status.lastError, 3);

    auto withoutMutex = std::make_unique<RecordingSink>(RecordingSink::WithoutMutex{});
    EXPECT_FALSE(withoutMutex->HasMutex());
    EXPECT_FALSE(withoutMutex->IsEnabled());
    withoutMutex->SetEnabled(true);  // cannot be enabled without its mutex
    EXPECT_FALSE(withoutMutex->IsEnabled());
    core::ReportError(4, status);
    core::ReportWarning(12, status);
    core::ReportInfo(28, status);
    EXPECT_TRUE(withoutMutex->messages.empty());
    // Ended here so that the disabled sink below is the only one alive while its part runs.
    withoutMutex.reset();

    auto disabled = std::make_unique<RecordingSink>();
    disabled->SetEnabled(false);
    core::ReportError(5, status);
    core::ReportInfo(27, status);
    EXPECT_TRUE(disabled->messages.empty());
    EXPECT_EQ(status.lastError, 5);
    // Still the 12 reported while the sink without a mutex was current, which shows that the code
    // was recorded then.
    EXPECT_EQ(status.lastWarning, 12);
    EXPECT_EQ(status.lastInfo, 27);
}

TEST(ReportStatus, MessageIsDroppedWhenTheMutexIsHeldElsewhere) {
    auto sink = std::make_unique<RecordingSink>();
    std::promise<void> locked, release;
    // The lock must be held by another thread. Held by this one, the recursive mutex would let the
    // report through.
    std::thread holder([&] {
        ASSERT_TRUE(sink->Lock());
        locked.set_value();
        release.get_future().wait();
        sink->Unlock();
    });
    // Without this wait the report could run before the holder has the mutex, and would then be
    // printed.
    locked.get_future().wait();
    core::ReportStatus status;
    const auto start = std::chrono::steady_clock::now();
    core::ReportError(3, status);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Must come before the join, since the holder keeps waiting for this promise and would never
    // end.
    release.set_value();
    holder.join();
    EXPECT_EQ(status.lastError, 3);
    EXPECT_TRUE(sink->messages.empty());
    // The lower bound shows that the report waited for the mutex instead of giving up at once, the
    // upper one that the wait is limited.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    core::ReportError(4, status);
    // Exactly one message: the dropped one was not kept for later printing.
    EXPECT_EQ(sink->messages.size(), 1u);
}

TEST(ReportStatus, TheMutexIsRecursiveAndNeverLeftHeld) {
    auto sink = std::make_unique<RecordingSink>();
    // Answers whether a different thread can get the mutex. The join makes `got` final before it
    // is read.
    auto otherThreadLocks = [&] {
        bool got = false;
        std::thread([&] {
            got = sink->Lock();
            if (got) sink->Unlock();
        }).join();
        return got;
    };
    ASSERT_TRUE(sink->Lock());
    ASSERT_TRUE(sink->Lock());
    std::thread([&] { sink->Unlock(); }).join();  // not the holder: ignored
    // Two locks less this one leave one hold, so the other thread must still fail. Had the foreign
    // unlock counted, the mutex would be free by now.
    sink->Unlock();
    EXPECT_FALSE(otherThreadLocks());
    // A sink disabled while locked still releases its mutex.
    sink->SetEnabled(false);
    sink->Unlock();
    sink->Unlock();  // one too many: ignored
    sink->SetEnabled(true);
    EXPECT_TRUE(otherThreadLocks());
}

TEST(MessageSink, RestoresThePreviousSinkInAnyOrderOfEnding) {
    ASSERT_EQ(core::CurrentMessageSink(), nullptr);
    auto first = std::make_unique<RecordingSink>();
    auto second = std::make_unique<RecordingConsoleSink>();
    EXPECT_EQ(core::CurrentMessageSink(), second.get());
    second.reset();
    EXPECT_EQ(core::CurrentMessageSink(), first.get());
    first.reset();
    EXPECT_EQ(core::CurrentMessageSink(), nullptr);

    // A sink that ends before a later one is never made current again.
    first = std::make_unique<RecordingSink>();
    second = std::make_unique<RecordingConsoleSink>();
    auto third = std::make_unique<RecordingSink>();
    // The middle sink ends while a later one is current, so the third stays current. When the
    // third ends, its direct predecessor is gone and the choice must fall to the first.
    second.reset();
    EXPECT_EQ(core::CurrentMessageSink(), third.get());
    third.reset();
    EXPECT_EQ(core::CurrentMessageSink(), first.get());
    first.reset();
    EXPECT_EQ(core::CurrentMessageSink(), nullptr);
}

}  // namespace
