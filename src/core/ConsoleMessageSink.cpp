/*
 * Prints messages to standard output and folds runs of identical ones. Write sends out only the
 * text of a new message and keeps the whole of it in last_; each further copy merely raises
 * repeats_. The line is finished later by EndLineUnlocked, reached from the next different
 * message, EndLine or the destructor, so last_, lastTextSize_ and repeats_ must describe the same
 * run.
 */
#include "core/ConsoleMessageSink.h"

#include <cstdio>

namespace core {
namespace {

// "47,210": the count with a comma between groups of three digits.
std::string GroupedDigits(uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so an insertion never shifts a place still to come: 1234567 becomes
    // 1234,567 and then 1,234,567.
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

}  // namespace

ConsoleMessageSink::~ConsoleMessageSink() { EndLineUnlocked(); }

void ConsoleMessageSink::Write(const char16_t* const* pieces, int32_t count) {
    std::string message;
    WriteAsUtf8(
        pieces, count,
        [](void* to, const char* bytes, size_t size) { static_cast<std::string*>(to)->append(bytes, size); },
        &message);
    // The repeats_ test matters once a line has ended: last_ is then empty, and an empty message
    // would match it.
    if (repeats_ > 0 && message == last_) {
        ++repeats_;
        return;
    }
    // Must run before last_ is replaced, since it prints the old message's count and line end.
    EndLineUnlocked();
    // A text of its own may end in a line feed before the sink's line end.
    size_t textSize = message.size();
    while (textSize > 0 && (message[textSize - 1] == '\n' || message[textSize - 1] == '\r')) --textSize;
    std::fwrite(message.data(), 1, textSize, stdout);
    std::fflush(stdout);
    last_ = std::move(message);
    lastTextSize_ = textSize;
    repeats_ = 1;
}

void ConsoleMessageSink::EndLine() {
    const bool locked = Lock();
    EndLineUnlocked();
    if (locked) Unlock();
}

void ConsoleMessageSink::EndLineUnlocked() {
    if (repeats_ == 0) return;
    // Ten copies are still shown whole; eleven put " (11 times)" after the text already printed.
    if (repeats_ > kLongestRunShownWhole) {
        const std::string count = " (" + GroupedDigits(repeats_) + " times)";
        std::fwrite(count.data(), 1, count.size(), stdout);
    }
    std::fwrite(last_.data() + lastTextSize_, 1, last_.size() - lastTextSize_, stdout);
    // A short run is shown as it came, a line each.
    for (uint64_t i = 1; i < repeats_ && repeats_ <= kLongestRunShownWhole; ++i) {
        std::fwrite(last_.data(), 1, last_.size(), stdout);
    }
    std::fflush(stdout);
    repeats_ = 0;
    last_.clear();
}

bool ConsoleMessageSink::IsErrorHidden(int32_t code) const { return code == 30; }

bool ConsoleMessageSink::IsWarningHidden(int32_t code) const {
    return (code >= 7 && code <= 11) || (code >= 13 && code <= 16);
}

bool ConsoleMessageSink::IsInfoHidden(int32_t code) const {
    if (verbose_) return false;
    switch (code) {
        case 2:
        case 4: case 5: case 6:
        case 9: case 10: case 11: case 12:
        case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
        case 25: case 26:
        case 34: case 35: case 36:
        case 40:
        case 46: case 47: case 48: case 49: case 50: case 51: case 52:
            return true;
        default:
            return false;
    }
}

}  // namespace core
