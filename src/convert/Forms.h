#pragma once
// Forms and event attributes. Every HTML form with its controls is entered
// into the script index of the index set, with the stream positions of the
// form and its controls, so that the reading system can run it; every event
// attribute is compiled once so that its syntax errors are reported. The
// elements themselves are written unchanged, apart from a form's "name",
// which is replaced when the build has used it before (or added when the
// form has none) by a generated one, unique over the build.
//
// What a form leaves in the script index, in order:
//   the form: key = its name; tag 518 (start, end position) for a form of
//     a top-level document; 257 = 1; three 779 triples (string kind,
//     string-table position, byte length) for the action (0), method (2)
//     and enctype (1), also when empty; 519 (7, 1) for zel:auto-submit,
//     519 (9, 1) for zel:persistent; 779 (8, ...) for a non-empty onsubmit;
//   each control: key = form "." control (duplicates allowed); 258 = its
//     position (top level only); 257 = its kind; 779 (3, ...) for a
//     non-empty value; 519 (6, selectedIndex) for a select whose index is
//     not 0; 519 (5, 1) for a checked checkbox or radio; 277 -> the form's
//     entry; then, at top level, an entry keyed by the control's position
//     in decimal with 277 -> the form and 278 -> the control.
// Texts go into the index's string table without a length prefix, which is
// why their tags carry the byte length.
//
// A form opened in one file and not closed stays open into the next file.
//
// A "select" is not read whole: its options come one piece at a time after
// it, each folded into the control's value and selected index as it comes
// (SelectScan), so that a select of many options costs a record, not a
// subtree of nodes. The control takes its place among the form's controls
// at the select's start tag and gets its value when the select closes.
//
// Messages: warnings 92 (a value that cannot be decoded exactly), 93
// (multiple selection), 95 (an event attribute's syntax error, with the
// attribute's line), 100 (nested form), 101 (form without a name), 102
// (control without a name), 103 (control outside a form), 104 (form end
// without a form), 106 (form name used before).

#include <cstdint>

#include "convert/ConverterRecords.h"
#include "core/String.h"

namespace bookdb {
class IndexBuilder;
}
namespace core {
class WideString;
}

namespace convert {

class BookDocument;

constexpr int32_t kWarningUndecodableValue = 92;
constexpr int32_t kWarningMultipleSelection = 93;
constexpr int32_t kWarningScriptSyntax = 95;
constexpr int32_t kWarningNestedForm = 100;
constexpr int32_t kWarningUnnamedForm = 101;
constexpr int32_t kWarningUnnamedControl = 102;
constexpr int32_t kWarningControlOutsideForm = 103;
constexpr int32_t kWarningFormEndWithoutForm = 104;
constexpr int32_t kWarningFormNameUsed = 106;

// Tag codes of the script index ((values << 8) | tag).
constexpr uint32_t kTagKindOrFlag = 257;        // form: 1; control: its kind; function: 0 (as 259)
constexpr uint32_t kTagControlPosition = 258;
constexpr uint32_t kTagFunctionMarker = 259;
constexpr uint32_t kTagTextDocument = 260;
constexpr uint32_t kTagFormLink = 277;          // the form's entry
constexpr uint32_t kTagControlLink = 278;       // the control's entry
constexpr uint32_t kTagFormSpan = 518;          // start, end position
constexpr uint32_t kTagFlag = 519;              // subtype, value
constexpr uint32_t kTagFunctionSpan = 520;      // start, length
constexpr uint32_t kTagScriptSpan = 521;        // start, length
constexpr uint32_t kTagText = 779;              // string kind, position, byte length

// String kinds of tag 779 and subtypes of tag 519.
constexpr uint32_t kTextAction = 0;
constexpr uint32_t kTextEnctype = 1;
constexpr uint32_t kTextMethod = 2;
constexpr uint32_t kTextValue = 3;
constexpr uint32_t kTextOnsubmit = 8;
constexpr uint32_t kFlagChecked = 5;
constexpr uint32_t kFlagSelectedIndex = 6;
constexpr uint32_t kFlagAutoSubmit = 7;
constexpr uint32_t kFlagPersistent = 9;

// A "select" whose options are still coming (see above).
struct SelectScan {
    FormControlEntry entry;       // name, kind and position; value and index as the options give them
    int32_t line = 0;             // of the select, for its warnings
    uint32_t openIndex = 0;       // the select's place among the document's open elements
    int32_t options = 0;          // options seen so far
    bool selectedSeen = false;    // an option with "selected" came
    int32_t textOption = -1;      // open-element place of the option whose text is the value, -1 none
    int32_t slot = -1;            // the entry among the open form's controls, -1 none
    bool outsideForm = false;     // no form was open at the start tag (warning 103 at the end)
    bool textTaken = false;       // the value holds text of textOption
    bool done = false;            // its value is given: later options change nothing
};

// Attempts of GenerateFormName before it gives up.
constexpr int32_t kFormNameAttempts = 1000;

// False for an empty name; otherwise inserts the name (converted to the
// index's code page) as a key of the script index and answers whether the
// key was new.
bool IsNewFormName(bookdb::IndexBuilder& scriptIndex, const FormRecord& form);

// Up to 1000 attempts: the counter grows by one and the name becomes the
// counter in base 36 ("0"-"9", "A"-"Z") followed by "__form", in the code
// page of the form's name; the first name that is a new key of the script
// index is taken. False, with the name unchanged, when none was.
bool GenerateFormName(FormRecord& form, bookdb::IndexBuilder& scriptIndex, int32_t& counter);

// The counter in base 36 followed by "__form", as ASCII.
core::String FormNameFor(int32_t counter);

// Writes the form and its controls into the script index (see above).
// False when a key, text or tag could not be stored.
bool AddFormToIndex(bookdb::IndexBuilder& scriptIndex, const FormRecord& form);

// Compiles a script text (an event attribute, with the parameter "event"
// when asked, or an inline script) only for its messages: a syntax error
// is warning 95 on the document, its line moved by the offset. The code is
// discarded.
void CompileEventAttribute(const core::String& value, BookDocument& document, int32_t lineOffset,
                           bool withEvent);
// The same for a text already in UTF-16.
void CompileForMessages(const core::WideString& text, BookDocument& document, int32_t lineOffset, bool withEvent);

// The control kind of an "input" element's type (ASCII case ignored).
int32_t InputKind(const core::String& type);

}  // namespace convert
