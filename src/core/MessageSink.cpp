/*
 * Turns message codes and their arguments into lines of text and appends them to a log file as
 * UTF-8. An Emit method picks the text by code, collects pointers to pieces in output_ through
 * Begin and the Add methods, and Finish hands the list to Write. Arguments are either plain
 * numbers or indexes of slots in arguments_, depending on the code. The Emit methods share output_
 * and do not take Lock themselves, so two threads must not build messages in one sink at once.
 * Live sinks form a chain through previous_, with the newest as the current one.
 */
#include "core/MessageSink.h"

#include "core/ReportStatus.h"

#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <new>
#include <string>

#include "platform/Utf8.h"

namespace core {
namespace {

// Head of the chain of live sinks; null when there is none.
std::atomic<MessageSink*> gCurrentSink{nullptr};

struct CodeRange {
    int32_t first;
    int32_t last;
};

// Both ends of a range count, so {173, 173} means the single code 173.
bool In(int32_t code, std::initializer_list<CodeRange> ranges) {
    for (const CodeRange& range : ranges) {
        if (code >= range.first && code <= range.last) return true;
    }
    return false;
}

// Errors whose first argument is printed right after the text; the rest then
// move up one place.
bool ShiftsArguments(int32_t code) { return In(code, {{173, 173}, {226, 226}, {243, 244}, {262, 283}}); }

// A content file without a body (167) names the file when it is given.
bool HasErrorFile(int32_t code) { return In(code, {{2, 13}, {147, 154}, {167, 167}, {175, 193}}); }
// Warning 83 (a blank in a format label) is reported with the element's
// line and file like the dictionary warnings 64-67: read as a text
// argument, its line number would print whatever text sits in that slot.
bool HasWarningPosition(int32_t code) {
    return In(code, {{7, 10}, {13, 25}, {29, 38}, {64, 67}, {83, 83}, {85, 98}});
}
// The page-map warnings (141, 142) name the file they were about when one
// is given, and the sources archive's (137, 138) what failed or was left out.
bool HasWarningDetail(int32_t code) {
    return In(code, {{60, 63}, {68, 82}, {84, 84}, {99, 104}, {106, 109}, {119, 119}, {121, 121}, {137, 138},
                     {141, 142}, {150, 159}});
}

// Indexed by digit count, 0 to 9; the next power would not fit in 32 bits.
constexpr uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

}  // namespace

// The property limits (210, 211) are reported with the element's line and
// file like their neighbours 194-208, and the table-of-contents errors
// (234-242) with the line of the NCX element.
bool HasErrorPosition(int32_t code) {
    return In(code, {{19, 47}, {51, 60}, {66, 83}, {155, 164}, {194, 211}, {234, 242}, {289, 295}});
}

MessageSink* CurrentMessageSink() { return gCurrentSink.load(); }
void SetCurrentMessageSink(MessageSink* sink) { gCurrentSink.store(sink); }

// When the mutex cannot be allocated the sink still joins the chain, but Become neither enables it
// nor fills its table.
MessageSink::MessageSink() : mutex_(new (std::nothrow) std::recursive_timed_mutex) { Become(); }

MessageSink::MessageSink(WithoutMutex) { Become(); }

void MessageSink::Become() {
    // The old head must be read before this sink replaces it, or the chain would point back to
    // itself.
    previous_ = CurrentMessageSink();
    SetCurrentMessageSink(this);
    if (mutex_) {
        enabled_.store(true);
        table_.Fill(arguments_);
    }
}

MessageSink::~MessageSink() {
    if (logFile_ >= 0) close(logFile_);
    // Sinks normally end in the reverse order of their start; one that ends
    // early is unlinked from the chain so that no sink ever becomes current
    // again after its end.
    if (CurrentMessageSink() == this) {
        SetCurrentMessageSink(previous_);
        return;
    }
    // With A, B and C started in that order, ending B finds C, whose previous_ is B, and sets it
    // to A. The current sink stays C.
    for (MessageSink* sink = CurrentMessageSink(); sink; sink = sink->previous_) {
        if (sink->previous_ == this) {
            sink->previous_ = previous_;
            break;
        }
    }
}

// The mutex is recursive: a thread may lock again while it holds the lock, and each call that
// answers true needs its own Unlock. A false answer must not be followed by one.
bool MessageSink::Lock() {
    if (!IsEnabled() || !mutex_) return false;
    // The standard mutex has no notion of an owner that ended while holding
    // it; every holder here releases it on all paths, so none is abandoned.
    if (!mutex_->try_lock_for(std::chrono::milliseconds(100))) return false;
    // Owner and depth are written while the mutex is held; Unlock uses them to recognise its
    // caller.
    owner_.store(std::this_thread::get_id());
    ++lockDepth_;
    return true;
}

void MessageSink::Unlock() {
    // A call from a thread that does not hold the lock is ignored, since unlocking a mutex held by
    // another thread is undefined.
    if (!mutex_ || owner_.load() != std::this_thread::get_id() || lockDepth_ == 0) return;
    // The owner is cleared before the mutex is released; afterwards another thread may already
    // have stored its own id, which would be wiped out.
    if (--lockDepth_ == 0) owner_.store(std::thread::id());
    mutex_->unlock();
}

// Nothing is hidden here. The Emit methods ask before they build anything, so a hidden error or
// warning would not be counted either.
bool MessageSink::IsWarningHidden(int32_t) const { return false; }
bool MessageSink::IsErrorHidden(int32_t) const { return false; }
bool MessageSink::IsInfoHidden(int32_t) const { return false; }

void MessageSink::Begin(const char16_t* text) {
    outputCount_ = 0;
    Add(text);
}

// Keeps the pointer, not a copy, so the text must stay alive until Finish. Pieces beyond the
// list's size are dropped, and a null piece is skipped on output.
void MessageSink::Add(const char16_t* piece) {
    if (outputCount_ < kMessagePieceListSize) output_[outputCount_++] = piece;
}

void MessageSink::AddPiece(int32_t index) { Add(table_.Piece(index)); }

void MessageSink::AddSlotText(int32_t argument) { Add(arguments_.Text(argument)); }

// Prints exactly count digits, with leading zeros and higher digits cut off: at a count of 7, 42
// gives 0000042 and 1234567890 gives 4567890. count must lie within 0 to 9.
void MessageSink::AddDigits(int32_t value, int32_t count) {
    const uint32_t number = static_cast<uint32_t>(value) % kPowersOfTen[count];
    for (int32_t i = count - 1; i >= 0; --i) AddPiece(kPieceDigit0 + static_cast<int32_t>(number / kPowersOfTen[i] % 10));
}

void MessageSink::Finish() { Write(output_.data(), outputCount_); }

void MessageSink::EmitError(int32_t code, int32_t a1, int32_t a2, int32_t a3) {
    if (!IsEnabled() || code < 0 || code > kLastPrintedError || IsErrorHidden(code)) return;
    Begin(table_.Error(code));
    // Code 277 with slots 5 and 6 prints slot 5 right after the text; 6 then becomes a1 and is
    // printed as the pattern below.
    if (ShiftsArguments(code) && a1 != kNoArgument) {
        AddSlotText(a1);
        a1 = a2;
        a2 = a3;
        a3 = kNoArgument;
    }
    // These codes print their arguments on the message line itself; none of the later branches
    // applies to them.
    if (code >= 296) {
        for (int32_t argument : {a1, a2, a3}) {
            if (argument == kNoArgument) continue;
            AddPiece(kPieceTwoSpaces);
            AddSlotText(argument);
        }
    }
    AddPiece(kPieceLineEnd);
    if (HasErrorPosition(code)) {
        // Remembers the count so that the closing line end is added only if some part of the
        // position was printed.
        const int32_t before = outputCount_;
        if (arguments_.InUse(a3)) {
            AddPiece(kPieceFiveSpaces);
            AddPiece(kPieceOpenAngle);
            AddSlotText(a3);
            AddPiece(kPieceCloseAngle);
        }
        // a1 is a line number here, not a slot, so it is compared with kNoArgument while a2 and a3
        // are tested with InUse.
        if (a1 != kNoArgument) {
            AddPiece(kPieceFiveSpaces);
            AddPiece(kPieceLine);
            AddDigits(a1, 7);
        }
        if (arguments_.InUse(a2)) {
            AddPiece(kPieceInFile);
            AddSlotText(a2);
        }
        if (outputCount_ != before) AddPiece(kPieceLineEnd);
    } else if (HasErrorFile(code)) {
        if (arguments_.InUse(a1)) {
            AddPiece(kPieceFiveSpaces);
            AddPiece(kPieceInFile);
            AddSlotText(a1);
            AddPiece(kPieceLineEnd);
        }
    } else if (code >= 277 && code <= 280) {
        if (a1 != kNoArgument) {
            AddPiece(kPieceFiveSpaces);
            if (code != 280) AddPiece(kPieceInPattern);
            AddSlotText(a1);
            AddPiece(kPieceLineEnd);
        }
    }
    Finish();
    // Counts the message even when Write has no log to put it in.
    errorsShown_.fetch_add(1);
}

void MessageSink::EmitWarning(int32_t code, int32_t a1, int32_t a2, int32_t a3) {
    if (!IsEnabled() || code < 0 || code > kLastPrintedWarning || code == kIgnoredWarning || IsWarningHidden(code))
        return;
    Begin(table_.Warning(code));
    // The branches leave the last line end to the common code after them, unlike those of
    // EmitError, which end their own lines.
    if (code == 3 || code == 11 || code == 12) {
        if (arguments_.InUse(a1)) {
            AddPiece(kPieceSevenSpaces);
            AddPiece(kPieceInFile);
            AddSlotText(a1);
        }
    } else if (HasWarningPosition(code)) {
        if (arguments_.InUse(a3)) {
            // For codes 17 to 20, a3 stands in angle brackets on the message line; for the others
            // it gets a line of its own. The line number and file follow it on the same line.
            if (code >= 17 && code <= 20) {
                AddPiece(kPieceFiveSpaces);
                AddPiece(kPieceOpenAngle);
                AddSlotText(a3);
                AddPiece(kPieceCloseAngle);
            } else {
                AddPiece(kPieceLineEnd);
                AddSlotText(a3);
            }
        }
        if (a1 != kNoArgument) {
            AddPiece(kPieceSevenSpaces);
            AddPiece(kPieceLine);
            AddDigits(a1, 7);
        }
        if (arguments_.InUse(a2)) {
            AddPiece(kPieceInFile);
            AddSlotText(a2);
        }
    } else if (HasWarningDetail(code)) {
        if (arguments_.InUse(a1)) {
            AddPiece(kPieceTwoSpaces);
            AddSlotText(a1);
        }
    } else if (code == 105) {
        // The arguments are printed in reverse here: a2 completes the message line and the file in
        // a1 comes below.
        if (arguments_.InUse(a2)) {
            AddSlotText(a2);
            AddPiece(kPieceLineEnd);
        }
        if (arguments_.InUse(a1)) {
            AddPiece(kPieceInFile);
            AddSlotText(a1);
        }
    } else if (code == 128) {
        if (a1 != kNoArgument) AddSlotText(a1);
        AddPiece(kPieceLineEnd);
        if (a2 != kNoArgument) {
            AddPiece(kPieceFiveSpaces);
            AddSlotText(a2);
        }
    }
    AddPiece(kPieceLineEnd);
    Finish();
    warningsShown_.fetch_add(1);
}

// The third argument is not used, and infos are not counted. The code groups do not overlap; a
// code in none of them prints its text alone.
void MessageSink::EmitInfo(int32_t code, int32_t a1, int32_t a2, int32_t) {
    if (!IsEnabled() || code < 0 || code > kLastPrintedInfo || IsInfoHidden(code)) return;
    Begin(table_.Info(code));
    if (In(code, {{1, 2}, {4, 10}, {20, 24}, {27, 30}, {34, 35}, {37, 37}, {40, 44}})) {
        if (arguments_.InUse(a1)) {
            AddPiece(kPieceFiveSpaces);
            AddPiece(kPieceUrl);
            AddSlotText(a1);
        }
    } else if (In(code, {{3, 3}, {13, 14}, {16, 17}, {19, 19}, {36, 36}, {54, 63}, {77, 78}})) {
        AddPiece(kPieceTwoSpaces);
        AddDigits(a1, 7);
    } else if (code == 15 || code == 18) {
        AddPiece(kPieceTwoSpaces);
        if (a1 != kNoArgument) AddDigits(a1, 7);
        if (arguments_.InUse(a2)) {
            // Both codes share one layout and differ only in the label before a2.
            AddPiece(code == 18 ? kPieceKeyType : kPieceIndexName);
            AddSlotText(a2);
        }
    } else if (In(code, {{11, 12}, {25, 26}, {32, 32}, {110, 110}, {112, 112}})) {
        AddPiece(kPieceOneSpace);
        // The quotes are printed even without an argument.
        AddPiece(kPieceQuote);
        if (a1 != kNoArgument) AddSlotText(a1);
        AddPiece(kPieceQuote);
    } else if (code == 31 || code == 66) {
        AddPiece(kPieceTwoSpaces);
        // a2 is in hundredths and padded to two digits: 12 and 5 give 012.05, so twelve and a half
        // must be passed as 12 and 50.
        AddDigits(a1, 3);
        AddPiece(kPieceDot);
        AddDigits(a2, 2);
        AddPiece(kPiecePercent);
    } else if (code == 33) {
        // Only a single digit is meant; anything else (-1 included) prints none.
        if (a1 >= 0 && a1 < 10) AddDigits(a1, 1);
    } else if (code == 38 || code == 39) {
        if (a1 != kNoArgument) AddSlotText(a1);
    } else if (In(code, {{45, 53}, {67, 67}})) {
        AddPiece(kPieceTwoSpaces);
        AddDigits(a1, 9);
        AddPiece(kPieceBytes);
        AddDigits(a2, 9);
        AddPiece(code == 67 ? kPieceEntries : kPieceRecords);
    } else if (code == 82) {
        if (arguments_.InUse(a1)) AddSlotText(a1);
        if (arguments_.InUse(a2)) {
            AddPiece(kPiecePlugin);
            AddSlotText(a2);
        }
    } else if (code == 83) {
        if (a1 != kNoArgument) AddSlotText(a1);
        if (a2 != kNoArgument) {
            AddPiece(kPieceLineEnd);
            AddPiece(kPieceFiveSpaces);
            AddSlotText(a2);
        }
    }
    AddPiece(kPieceLineEnd);
    Finish();
}

void MessageSink::Write(const char16_t* const* pieces, int32_t count) {
    if (!logEnabled_ || logFile_ < 0) return;
    WriteAsUtf8(
        pieces, count,
        [](void* context, const char* bytes, size_t size) {
            MessageSink* sink = static_cast<MessageSink*>(context);
            // The log stops growing at its cap; the sum is kept below it.
            if (size > sink->logSizeCap_ - sink->logWritten_) {
                sink->logWritten_ = sink->logSizeCap_;
                return;
            }
            ssize_t written = ::write(sink->logFile_, bytes, size);
            // Only bytes that were written count, so a failed write uses up none of the cap.
            if (written > 0) sink->logWritten_ += static_cast<uint32_t>(written);
        },
        this);
}

// Converts each piece in chunks through a fixed buffer and hands every chunk to put, so no memory
// is allocated. The bytes are valid only during that call.
void MessageSink::WriteAsUtf8(const char16_t* const* pieces, int32_t count, ByteOutput put, void* context) {
    constexpr int32_t kChunkUnits = 256;
    // Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair
    // takes four for its two.
    uint8_t buffer[3 * kChunkUnits];
    for (int32_t i = 0; i < count; ++i) {
        const char16_t* p = pieces[i];
        if (!p) continue;
        size_t left = std::char_traits<char16_t>::length(p);
        while (left > 0) {
            int32_t n = left < kChunkUnits ? static_cast<int32_t>(left) : kChunkUnits;
            // A surrogate pair stays within one chunk.
            if (static_cast<size_t>(n) < left && p[n - 1] >= 0xD800 && p[n - 1] <= 0xDBFF) --n;
            const int64_t size = platform::Utf16ToUtf8(p, n, buffer);
            put(context, reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
}

}  // namespace core
