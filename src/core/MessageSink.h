#pragma once
// The sink turns a reported code and its arguments into the lines the user
// sees. For each message it assembles an ordered list of UTF-16 pieces (the
// message text, argument texts, zero-padded digits, fixed words, line ends)
// and hands the list to Write. It owns the message table, the argument pool
// and the one mutex that serialises all reporting (see ReportStatus.h).
//
// Arguments are 32-bit values; per code each is read either as a number
// (printed as zero-padded decimal, -1 as the last digits of 4294967295) or as
// an argument slot index (printed as that slot's text; an index that is not a
// slot in use prints nothing). -1 means no argument.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ArgumentSlots.h"
#include "core/MessageTable.h"

namespace core {

// The longest message (an info with two 9-digit numbers) takes 23 pieces.
constexpr int32_t kMessagePieceListSize = 48;

// The size above which the log, if it were ever enabled, is no longer written.
constexpr uint32_t kMessageLogSizeCap = 0x12D000;

class MessageSink {
public:
    // Becomes the current sink, remembering the one before. With its mutex it
    // is enabled and fills its table; a sink whose mutex could not be created
    // stays disabled and never prints.
    MessageSink();
    // Makes the remembered sink current again.
    virtual ~MessageSink();
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;

    // Each does nothing when the sink is disabled, the code is outside what
    // the table accepts (errors 0-307, warnings 0-142, infos 0-114) or the
    // code is hidden; otherwise it assembles the pieces and calls Write.
    // Infos use only a1 and a2.
    virtual void EmitError(int32_t code, int32_t a1, int32_t a2, int32_t a3);
    virtual void EmitWarning(int32_t code, int32_t a1, int32_t a2, int32_t a3);
    virtual void EmitInfo(int32_t code, int32_t a1, int32_t a2, int32_t a3);

    // Prints one message; null pieces are skipped. This base form writes only
    // to the log, which nothing enables.
    virtual void Write(const char16_t* const* pieces, int32_t count);

    // Ends the line of the last message where a sink holds it back (to count
    // its repeats), before other output; the base sink holds nothing.
    virtual void EndLine() {}

    // True for codes that are not printed; the base sink hides nothing.
    virtual bool IsWarningHidden(int32_t code) const;
    virtual bool IsErrorHidden(int32_t code) const;
    virtual bool IsInfoHidden(int32_t code) const;

    // Waits at most 100 ms for the mutex; false when the sink is disabled, has
    // no mutex or the wait timed out. Recursive: the holder may lock again.
    bool Lock();
    // Releases one successful Lock of the calling thread; anything else (a
    // thread that does not hold the mutex) is ignored. It also releases a
    // sink disabled while locked, so no lock is ever left behind.
    void Unlock();

    // The number of Error lines this sink has put out (a hidden or dropped
    // error is not one): a run that showed one never reports plain success.
    uint32_t ErrorsShown() const { return errorsShown_.load(); }
    // The same for Warning lines: a run that showed one is not a clean one.
    uint32_t WarningsShown() const { return warningsShown_.load(); }

    bool IsEnabled() const { return enabled_.load(); }
    void SetEnabled(bool enabled) { enabled_.store(enabled && mutex_ != nullptr); }
    bool HasMutex() const { return mutex_ != nullptr; }

    const MessageTable& Table() const { return table_; }
    ArgumentSlots& Arguments() { return arguments_; }
    const ArgumentSlots& Arguments() const { return arguments_; }

protected:
    // For tests: a sink as it is when its mutex cannot be created.
    struct WithoutMutex {};
    explicit MessageSink(WithoutMutex);

    // Streams UTF-16 pieces out as UTF-8, in chunks, through `put`; a lone
    // surrogate becomes U+FFFD and null pieces are skipped.
    using ByteOutput = void (*)(void* context, const char* bytes, size_t size);
    static void WriteAsUtf8(const char16_t* const* pieces, int32_t count, ByteOutput put, void* context);

private:
    void Become();
    void Begin(const char16_t* text);
    void Add(const char16_t* piece);
    void AddPiece(int32_t index);
    void AddSlotText(int32_t argument);
    void AddDigits(int32_t value, int32_t count);
    void Finish();

    MessageTable table_;
    std::array<const char16_t*, kMessagePieceListSize> output_{};
    int32_t outputCount_ = 0;
    ArgumentSlots arguments_;
    std::unique_ptr<std::recursive_timed_mutex> mutex_;
    std::atomic<std::thread::id> owner_{};
    int32_t lockDepth_ = 0;  // changed only by the owner
    int logFile_ = -1;
    bool logEnabled_ = false;
    uint32_t logSizeCap_ = kMessageLogSizeCap;
    uint32_t logWritten_ = 0;
    std::atomic<bool> enabled_{false};
    std::atomic<uint32_t> errorsShown_{0};
    std::atomic<uint32_t> warningsShown_{0};
    MessageSink* previous_ = nullptr;
};

// Errors with a position detail: a source line (third argument), a line
// number (first) and a file (second).
bool HasErrorPosition(int32_t code);

// The one program-wide sink pointer; null before start-up and after shutdown.
MessageSink* CurrentMessageSink();
void SetCurrentMessageSink(MessageSink* sink);

}  // namespace core
