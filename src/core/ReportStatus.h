#pragma once
// Every object that can fail carries a ReportStatus and reports numbered
// errors, warnings and infos through ReportError, ReportWarning and
// ReportInfo. The codes are recorded so callers can test them after a phase;
// the current MessageSink (if any) prints them.

#include <cstdint>

namespace core {

struct ReportStatus {
    bool silent = false;      // nothing printed, errors not recorded
    int32_t lastError = 0;    // 0 none
    int32_t lastWarning = 0;  // 0 none; 2 marks the end of text, never printed
    int32_t lastInfo = 0;

    // What owners do inline: silent, error and warning back to 0; the last
    // info stays.
    void Clear() {
        silent = false;
        lastError = 0;
        lastWarning = 0;
    }
};

// A message argument that is not there.
constexpr int32_t kNoArgument = -1;

void ReportError(int32_t code, ReportStatus& status, int32_t a1 = kNoArgument, int32_t a2 = kNoArgument,
                 int32_t a3 = kNoArgument);
void ReportWarning(int32_t code, ReportStatus& status, int32_t a1 = kNoArgument, int32_t a2 = kNoArgument,
                   int32_t a3 = kNoArgument);
void ReportInfo(int32_t code, ReportStatus& status, int32_t a1 = kNoArgument, int32_t a2 = kNoArgument);

// The warning code that marks the end of a text; recorded, never printed.
constexpr int32_t kEndOfTextWarning = 2;

}  // namespace core
