/*
 * Gathers the forms of a document while it is written and enters each, with its controls, into the
 * script index when the form ends. The document handlers turn elements into records and pass them
 * to the builder, which holds one open form at a time in currentForm. A form's name is settled and
 * put into the index when the form begins; its tags and controls follow at its end. A select takes
 * its place among the controls at once, but its value waits in selectScans_ until its options are
 * known. Scripts in event attributes go a separate way: they are compiled only for their error
 * messages.
 */
#include "convert/Forms.h"

#include <string>

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "core/ArgumentSlots.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "core/WideString.h"
#include "script/ScriptCompile.h"
#include "script/ScriptMathBinding.h"

namespace convert {

namespace {

const core::String& NameAttribute() {
    static const core::String name(u"name");
    return name;
}

// The text's bytes in the code page; false when it cannot be converted.
bool BytesIn(const core::String& text, int32_t codePage, std::string& out) {
    // An empty text succeeds with empty bytes, so callers that need a key must test for emptiness
    // themselves, as InsertKey does.
    out.clear();
    if (text.IsEmpty()) return true;
    core::String copy;  // the whole text, whatever its range
    if (!copy.SetBytesInCodePage(text.CodePage(), text.Length(), text.Buffer())) return false;
    // The conversion is done on the copy, so the caller's string keeps its code page. A code page
    // of 0 or less leaves the bytes as they are.
    if (codePage > 0 && copy.CodePage() != codePage && !copy.ConvertToCodePage(codePage)) return false;
    out.assign(copy.Buffer(), size_t(copy.Length()));
    return true;
}

// Inserts a key; the entry number, or -1 when it could not be stored.
int32_t InsertKey(bookdb::IndexBuilder& index, const std::string& key, bool duplicate) {
    int32_t entry = -1;
    // The index call answers true on failure. An empty key is refused here before it reaches the
    // index.
    if (key.empty() || index.InsertKey(duplicate, nullptr, 0, &entry, uint32_t(key.size()),
                                       reinterpret_cast<const uint8_t*>(key.data()))) {
        return -1;
    }
    return entry;
}

// Takes at most three values, the size of the word array; words that are not given stay 0. The
// index reports failure with true, so the result is turned round: true here means the tag was
// stored.
bool SetTag(bookdb::IndexBuilder& index, int32_t entry, uint32_t code, std::initializer_list<uint32_t> values) {
    uint32_t words[3] = {};
    uint32_t n = 0;
    for (uint32_t v : values) words[n++] = v;
    return !index.SetTagValue(entry, words, code);
}

// Tag 779: the string kind, the text's place in the string table and its
// byte length (the table keeps no prefix to read it from).
bool SetTextTag(bookdb::IndexBuilder& index, int32_t entry, uint32_t kind, const core::String& text) {
    uint32_t length = 0;
    int32_t position = -1;
    if (text.IsEmpty()) {
        // An empty text still gets a position and a tag with length 0, so action, method and
        // enctype are tagged on a form even when the element lacks them.
        position = index.AddUnprefixedBytes(0, nullptr);
    } else {
        position = index.AddUnprefixedString(text, length);
    }
    // A negative position means the string table could not take the text; no tag is written then,
    // as the cast below would turn it into a huge offset.
    if (position < 0) return false;
    return SetTag(index, entry, kTagText, {kind, uint32_t(position), length});
}

// The file of a document as a message argument of one message.
int32_t FileArgument(BookDocument& document) { return core::PutMessageArgument(document.fileName, core::kSlotOneOff); }

}  // namespace

// --- Names ---------------------------------------------------------------------

int32_t InputKind(const core::String& type) {
    static const struct {
        const char16_t* type;
        int32_t kind;
    } kKinds[] = {{u"text", kControlText},       {u"checkbox", kControlCheckbox}, {u"file", kControlFile},
                  {u"button", kControlButtonInput}, {u"hidden", kControlHidden},  {u"reset", kControlReset},
                  {u"submit", kControlSubmit},   {u"image", kControlImage},       {u"radio", kControlRadio}};
    // The comparison ignores case, so "CheckBox" finds the checkbox kind. An empty or unknown type
    // falls through to a text control.
    for (const auto& k : kKinds) {
        if (type.EqualsNoCase(k.type)) return k.kind;
    }
    return kControlText;
}

// Writes the counter in base 36 with the highest digit first and adds the suffix: 35 gives
// "Z__form", 36 gives "10__form" and 71 gives "1Z__form". The loop body runs before its test, so 0
// still yields the digit "0".
core::String FormNameFor(int32_t counter) {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string digits;
    uint32_t n = uint32_t(counter);
    do {
        digits.insert(digits.begin(), kDigits[n % 36]);
        n /= 36;
    } while (n != 0);
    digits += "__form";
    return core::String(digits.c_str(), core::kCodePageUtf8);
}

// This test has a side effect: a name that is new is in the index afterwards and so is taken for
// later forms. An empty name, or one that cannot be converted to the index's code page, counts as
// not new.
bool IsNewFormName(bookdb::IndexBuilder& scriptIndex, const FormRecord& form) {
    if (form.name.IsEmpty()) return false;
    std::string key;
    if (!BytesIn(form.name, scriptIndex.CodePage(), key)) return false;
    const uint32_t before = scriptIndex.EntryCount();
    const int32_t entry = InsertKey(scriptIndex, key, false);
    // A fresh key is numbered from the old entry count upwards, while a known key returns its
    // earlier number. With 5 entries before the call, entry 5 means new and entry 3 means the name
    // was taken.
    return entry >= 0 && uint32_t(entry) >= before;
}

bool GenerateFormName(FormRecord& form, bookdb::IndexBuilder& scriptIndex, int32_t& counter) {
    // Read before the search, because the new name is to be in the code page of the one it
    // replaces. FormHandler gives even an empty name the code page of its element for this
    // purpose.
    const int32_t codePage = form.name.CodePage();
    for (int32_t attempt = 0; attempt < kFormNameAttempts; ++attempt) {
        // The counter belongs to the caller and is never set back, so the next search goes on
        // after the last name tried instead of meeting the same taken names again.
        ++counter;
        FormRecord candidate;
        candidate.name = FormNameFor(counter);
        if (codePage > 0 && codePage != core::kCodePageUtf8) candidate.name.ConvertToCodePage(codePage);
        if (IsNewFormName(scriptIndex, candidate)) {
            form.name = candidate.name;
            return true;
        }
    }
    // After the last attempt form.name is unchanged; BeginForm clears it so that the form is left
    // out of the index.
    return false;
}

// Writes one entry for the form and one for each control, and for a form in the main text also one
// for each control's position. A tag or control that fails makes the result false but does not
// stop the rest; only a form name that cannot be converted or inserted ends the work at once.
bool AddFormToIndex(bookdb::IndexBuilder& index, const FormRecord& form) {
    const int32_t codePage = index.CodePage();
    std::string formKey;
    if (!BytesIn(form.name, codePage, formKey)) return false;
    // BeginForm has already inserted this name, so the call without duplicates finds that entry
    // again and the tags below go onto it.
    const int32_t formEntry = InsertKey(index, formKey, false);
    if (formEntry < 0) return false;
    const bool mainText = form.InMainText();
    bool ok = true;
    // The call stands before "&& ok" here and below so that it runs even after an earlier failure.
    // With the operands swapped, the first failed tag would suppress all later ones.
    if (mainText) ok = SetTag(index, formEntry, kTagFormSpan, {form.TextPosition(), form.endPosition}) && ok;
    ok = SetTag(index, formEntry, kTagKindOrFlag, {1}) && ok;
    ok = SetTextTag(index, formEntry, kTextAction, form.action) && ok;
    ok = SetTextTag(index, formEntry, kTextMethod, form.method) && ok;
    ok = SetTextTag(index, formEntry, kTextEnctype, form.enctype) && ok;
    if (form.autoSubmit) ok = SetTag(index, formEntry, kTagFlag, {kFlagAutoSubmit, 1}) && ok;
    if (form.persistent) ok = SetTag(index, formEntry, kTagFlag, {kFlagPersistent, 1}) && ok;
    if (!form.onsubmit.IsEmpty()) ok = SetTextTag(index, formEntry, kTextOnsubmit, form.onsubmit) && ok;

    for (uint32_t i = 0; i < form.controls.Size(); ++i) {
        const FormControlEntry& control = *form.controls.Get(i);
        std::string controlName;
        if (!BytesIn(control.name, codePage, controlName)) {
            ok = false;
            continue;
        }
        // The key is the form name, a dot and the control name, as in "order.size". Duplicates are
        // allowed because controls of one form may share a name, as the radio buttons of a group
        // do; each then has an entry of its own.
        const int32_t controlEntry = InsertKey(index, formKey + "." + controlName, true);
        if (controlEntry < 0) {
            ok = false;
            continue;
        }
        if (mainText) ok = SetTag(index, controlEntry, kTagControlPosition, {control.TextPosition()}) && ok;
        ok = SetTag(index, controlEntry, kTagKindOrFlag, {uint32_t(control.kind)}) && ok;
        if (!control.value.IsEmpty()) ok = SetTextTag(index, controlEntry, kTextValue, control.value) && ok;
        // Index 0 gets no tag, so a select without this flag has its first option chosen.
        if (control.kind == kControlSelect && control.selectedIndex != 0) {
            ok = SetTag(index, controlEntry, kTagFlag, {kFlagSelectedIndex, uint32_t(control.selectedIndex)}) && ok;
        }
        if ((control.kind == kControlCheckbox || control.kind == kControlRadio) && control.checked) {
            ok = SetTag(index, controlEntry, kTagFlag, {kFlagChecked, 1}) && ok;
        }
        ok = SetTag(index, controlEntry, kTagFormLink, {uint32_t(formEntry)}) && ok;
        if (mainText) {
            // The position in decimal digits serves as a key, for instance "1234", and its two
            // links lead from a place in the text to the form and the control. Duplicates are
            // allowed because controls can share a stream position.
            const int32_t positionEntry = InsertKey(index, std::to_string(control.TextPosition()), true);
            if (positionEntry < 0) {
                ok = false;
                continue;
            }
            ok = SetTag(index, positionEntry, kTagFormLink, {uint32_t(formEntry)}) && ok;
            ok = SetTag(index, positionEntry, kTagControlLink, {uint32_t(controlEntry)}) && ok;
        }
    }
    return ok;
}

// --- Builder operations -----------------------------------------------------------

void BookBuilder::BeginForm(FormRecord& record) {
    // A nested form leaves the open one untouched, and its controls are added to that open form.
    // Its record keeps its name, so FormHandler does not rewrite the element.
    if (currentForm.IsOpen()) {
        core::ReportWarning(kWarningNestedForm, status);
        return;
    }
    if (indexSet) {
        bookdb::IndexBuilder& scripts = indexSet->ScriptIndex();
        if (record.name.IsEmpty()) {
            // No name can be had: the form reaches no index.
            if (!GenerateFormName(record, scripts, formNameCounter)) record.name.Clear();
        } else if (!IsNewFormName(scripts, record)) {
            // The old name is saved for the warning, because GenerateFormName overwrites it in the
            // record.
            const core::String old(record.name);
            // Without a free name the form stays out of the index rather
            // than being merged into the entry of the form that has it.
            if (!GenerateFormName(record, scripts, formNameCounter)) record.name.Clear();
            core::ReportWarning(kWarningFormNameUsed, status, core::PutMessageArgument(old, core::kSlotOneOff));
        }
    }
    // The copy comes last so that currentForm has the final name. The caller's record was changed
    // too, which is how FormHandler learns of a new name.
    currentForm = record;
}

void BookBuilder::AddFormControl(const FormControlEntry& entry) {
    if (!currentForm.IsOpen()) {
        core::ReportWarning(kWarningControlOutsideForm, status);
        return;
    }
    if (currentForm.controls.PushBack(entry) < 0) core::ReportError(core::kStorageAllocationError, status);
}

void BookBuilder::EndForm(uint32_t position) {
    if (!indexSet) {
        // Nothing is indexed, but the form is over: the next one is no
        // nested form.
        currentForm.Reset();
        return;
    }
    if (!currentForm.IsOpen()) {
        core::ReportWarning(kWarningFormEndWithoutForm, status);
        return;
    }
    // A form whose name was cleared in BeginForm has no key to be stored under, so it is only
    // reset.
    if (!currentForm.name.IsEmpty()) {
        currentForm.endPosition = position;
        if (!AddFormToIndex(indexSet->ScriptIndex(), currentForm)) {
            core::ReportError(core::kStorageAllocationError, status);
        }
    }
    currentForm.Reset();
}

// --- Handlers ---------------------------------------------------------------------

void CompileEventAttribute(const core::String& value, BookDocument& document, int32_t lineOffset, bool withEvent) {
    core::WideString text;
    // A value that cannot be converted to wide text is not compiled; an empty value is compiled as
    // an empty script.
    if (!value.IsEmpty() && !text.FromString(value)) return;
    CompileForMessages(text, document, lineOffset, withEvent);
}

void CompileForMessages(const core::WideString& text, BookDocument& document, int32_t lineOffset, bool withEvent) {
    // The run time's binding around every compile, as the reading system
    // has it.
    script::ScriptMathBinding binding;
    // The compiled code is local and is dropped on return; only the error matters here.
    script::ScriptCode code;
    script::ScriptCompileError error;
    static const core::WideString kEvent(u"event");
    if (script::CompileScriptText(text, code, error, withEvent ? &kEvent : nullptr)) return;
    error.line += lineOffset;
    script::ReportScriptCompileError(error, FileArgument(document), document.Status());
}

bool BookDocument::EventAttributeHandler(core::FileHandle*, uint32_t attribute) {
    const markup::XmlNode& node = NodeAt(attribute);
    const core::String& name = node.name;
    if (!name.StartsWithNoCase(u"on") || !(name.EqualsNoCase(u"onclick") || name.EqualsNoCase(u"onchange") ||
                               name.EqualsNoCase(u"onload") || name.EqualsNoCase(u"onreset") ||
                               name.EqualsNoCase(u"onsubmit"))) {
        return true;
    }
    // Compiled as the device will run it: with its references decoded.
    core::String value(node.text);
    core::DecodeCharacterReferences(value);
    // The parser gives an attribute the line its value ends on; line 1 of
    // the script is the one it starts on.
    static const core::String kLineFeed(u"\n");
    int32_t line = node.line - (node.line > 0 ? node.text.CountOccurrences(kLineFeed, true) : 0);
    // Without a usable line of its own the attribute takes the line of its element.
    if (line < 1 && IsValidHandle(node.parent)) line = NodeAt(node.parent).line;
    CompileEventAttribute(value, *this, line - 1, true);
    return true;
}

bool BookDocument::FormHandler(core::FileHandle* output, uint32_t element) {
    if (!NameIs(element, u"form")) return true;
    static const core::String kAction(u"action"), kMethod(u"method"), kEnctype(u"enctype"),
        kOnsubmit(u"onsubmit"), kAutoSubmit(u"auto-submit"), kPersistent(u"persistent"), kZel(u"zel");
    FormRecord form;
    if (!GetAttributeValue(element, NameAttribute(), form.name, false) || form.name.IsEmpty()) {
        core::ReportWarning(kWarningUnnamedForm, Status());
        // Makes the name empty but gives it the code page of the element's text, which
        // GenerateFormName then uses for the name it makes up.
        form.name.SetBytesInCodePage(NodeAt(element).text.CodePage(), 0, "");
    }
    GetAttributeValue(element, kAction, form.action, false);
    GetAttributeValue(element, kMethod, form.method, false);
    GetAttributeValue(element, kEnctype, form.enctype, false);
    GetAttributeValue(element, kOnsubmit, form.onsubmit, false);
    core::String flag;
    // Only the value "yes", in any case, turns the flag on; a bare attribute or another value
    // leaves it off.
    form.autoSubmit = GetPrefixedAttributeValue(element, kAutoSubmit, kZel, flag) && flag.EqualsNoCase(u"yes");
    flag.Clear();
    form.persistent = GetPrefixedAttributeValue(element, kPersistent, kZel, flag) && flag.EqualsNoCase(u"yes");
    const int64_t position = output ? BookBuilder::StreamPosition(*output) : -1;
    form.SetTextPosition(position < 0 ? 0 : uint32_t(position));
    // Must be set before BeginForm, which copies the record into currentForm.
    form.trailing[kLinkInMainText] = topLevel ? 1 : 0;
    const core::String before(form.name);
    builder_.BeginForm(form);
    // A generated name goes back into the element so that the written text and the index agree. A
    // name that BeginForm cleared is not written back, and the element keeps what it had.
    if (!form.name.IsEmpty() && form.name.Compare(before, false, true) != 0) {
        SetAttributeValue(element, NameAttribute(), form.name, core::String(), true);
    }
    return true;
}

bool BookDocument::FormControlHandler(core::FileHandle* output, uint32_t element) {
    if (NameIs(element, u"option")) {
        // Options matter only while a select is being scanned; elsewhere they are passed over.
        if (!selectScans_.empty()) OptionHandler(element);
        return true;
    }
    const bool input = NameIs(element, u"input");
    const bool select = !input && NameIs(element, u"select");
    const bool textArea = !input && !select && NameIs(element, u"textarea");
    const bool button = !input && !select && !textArea && NameIs(element, u"button");
    if (!input && !select && !textArea && !button) return true;
    static const core::String kType(u"type"), kValue(u"value"), kChecked(u"checked"), kMultiple(u"multiple");
    FormControlEntry entry;
    // Only a missing attribute is turned away; an empty name is accepted and gives a key that ends
    // in the dot. A select turned away here gets no scan, so its options count for a select around
    // it, if there is one.
    if (!GetAttributeValue(element, NameAttribute(), entry.name, false)) {
        core::ReportWarning(kWarningUnnamedControl, Status());
        return true;
    }
    const int32_t line = NodeAt(element).line;
    const int64_t position = output ? BookBuilder::StreamPosition(*output) : -1;
    entry.SetTextPosition(position < 0 ? 0 : uint32_t(position));
    if (select) {
        entry.kind = kControlSelect;
        if (FindAttribute(element, kMultiple) != markup::kNoNode) {
            core::ReportWarning(kWarningMultipleSelection, Status(), line, FileArgument(*this));
        }
        // The control takes its place now; its options come after it.
        SelectScan scan;
        scan.entry = entry;
        scan.line = line;
        // The entry goes into the form now so that the controls keep document order, and the slot
        // records where FinishSelect must fill in the value. Outside a form there is no place to
        // fill, and the warning waits for FinishSelect.
        FormRecord& form = builder_.currentForm;
        if (!form.IsOpen()) {
            scan.outsideForm = true;
        } else if (form.controls.PushBack(entry) < 0) {
            core::ReportError(core::kStorageAllocationError, builder_.status);
        } else {
            scan.slot = int32_t(form.controls.Size()) - 1;
        }
        if (openElements_.Size() == 0 || openElements_.Back()->node != element) {
            // Not among the open elements (memory ran out): its end cannot
            // be seen, so it has what it has now.
            FinishSelect(scan);
            return true;
        }
        // SelectElementClosed compares this place in the stack of open elements to tell when the
        // select is over.
        scan.openIndex = openElements_.Size() - 1;
        selectScans_.push_back(std::move(scan));
        return true;
    }
    if (input) {
        core::String type;
        entry.kind = GetAttributeValue(element, kType, type, false) ? InputKind(type) : kControlText;
        GetAttributeValue(element, kValue, entry.value, false);
        // The presence of the attribute is enough, whatever its value. It is noted for every input
        // type, but AddFormToIndex writes it only for checkboxes and radio buttons.
        entry.checked = FindAttribute(element, kChecked) != markup::kNoNode ? 1 : 0;
    } else {
        entry.kind = textArea ? kControlTextArea : kControlButton;
        GetAttributeValue(element, kValue, entry.value, false);
    }
    // A value that cannot be decoded costs a warning, not the control, which is still added below.
    if (!entry.value.IsEmpty() && !core::DecodeCharacterReferences(entry.value)) {
        core::ReportWarning(kWarningUndecodableValue, Status(), line, FileArgument(*this));
    }
    builder_.AddFormControl(entry);
    return true;
}

void BookDocument::OptionHandler(uint32_t element) {
    static const core::String kValue(u"value"), kSelected(u"selected");
    // The value and the index come from the first selected option, or
    // from the first option when none is selected; an option inside
    // nested selects counts for each of them.
    const bool selected = FindAttribute(element, kSelected) != markup::kNoNode;
    const bool open = openElements_.Size() > 0 && openElements_.Back()->node == element;
    for (SelectScan& scan : selectScans_) {
        if (scan.done) continue;
        if (selected && scan.selectedSeen) {
            core::ReportWarning(kWarningMultipleSelection, Status(), scan.line, FileArgument(*this));
        } else if (selected || scan.options == 0) {
            // The options seen so far are this option's index from 0. With options A, B (selected)
            // and C, A sets index 0 as the fallback, B replaces it with index 1, and C only raises
            // the count.
            scan.entry.selectedIndex = scan.options;
            scan.entry.value.Clear();
            // Stops the gathering of text for an earlier option, which may still be open when a
            // selected one takes over.
            scan.textOption = -1;
            scan.textTaken = false;
            if (!GetAttributeValue(element, kValue, scan.entry.value, false)) {
                // Its text follows until it closes, unless it cannot be
                // told when that is.
                if (open) {
                    // Marks this option by its place in the stack; OptionTextHandler gathers its
                    // text until SelectElementClosed sees that place close. An option with a
                    // "value" attribute never gets here, so its text is ignored.
                    scan.textOption = int32_t(openElements_.Size()) - 1;
                } else {
                    GetInnerText(element, scan.entry.value, -1, false);
                }
            }
            scan.selectedSeen = selected;
        }
        ++scan.options;
    }
}

void BookDocument::OptionTextHandler(uint32_t text) {
    const core::String& piece = NodeAt(text).text;
    for (SelectScan& scan : selectScans_) {
        if (scan.done || scan.textOption < 0) continue;
        core::String& value = scan.entry.value;
        // The first piece empties the value and sets its code page to that of the text. Later
        // pieces are appended, so "New " and "York", split by an element inside the option, give
        // "New York".
        if (!scan.textTaken) {
            value.MakeEmpty();
            value.SetCodePage(piece.CodePage());
            scan.textTaken = true;
        }
        core::MakeRoomToAppend(value, 2 * (piece.RangeEnd() - piece.RangeStart()));
        value.Append(piece);
        value.SelectAll();
    }
}

void BookDocument::SelectElementClosed(uint32_t index) {
    // Ends the gathering of text when the option itself closes; the select stays open for further
    // options.
    for (SelectScan& scan : selectScans_) {
        if (scan.textOption == int32_t(index)) scan.textOption = -1;
    }
    // Scans are pushed as elements open, so the innermost is at the back. If selects at places 4
    // and 6 are open and place 4 closes, the one at 6 is finished first, then the one at 4. Scans
    // that FormEndHandler has finished are only removed.
    while (!selectScans_.empty() && selectScans_.back().openIndex >= index) {
        if (!selectScans_.back().done) FinishSelect(selectScans_.back());
        selectScans_.pop_back();
    }
}

void BookDocument::FinishSelect(SelectScan& scan) {
    // Set first and on every path: later options and text then pass this scan by, and the callers
    // that test it do not finish it again, which would decode the value twice.
    scan.done = true;
    FormControlEntry& entry = scan.entry;
    if (!entry.value.IsEmpty() && !core::DecodeCharacterReferences(entry.value)) {
        core::ReportWarning(kWarningUndecodableValue, Status(), scan.line, FileArgument(*this));
    }
    if (scan.outsideForm) {
        core::ReportWarning(kWarningControlOutsideForm, builder_.status);
        return;
    }
    core::Storage<FormControlEntry>& controls = builder_.currentForm.controls;
    // The slot is valid only in the form the select was placed in, so nothing is written when that
    // form is closed or has no such control.
    if (scan.slot < 0 || !builder_.currentForm.IsOpen() || uint32_t(scan.slot) >= controls.Size()) return;
    FormControlEntry& placed = *controls.Get(uint32_t(scan.slot));
    // Only these two fields depend on the options; the rest of the entry was complete when it was
    // placed.
    placed.value = entry.value;
    placed.selectedIndex = entry.selectedIndex;
}

void BookDocument::FormEndHandler(core::FileHandle* output, uint32_t node) {
    if (!NameIs(node, u"form")) return;
    // A select still open inside the form has had all the options it
    // brings into this form.
    for (SelectScan& scan : selectScans_) {
        // This must come before EndForm, which writes the controls to the index and then resets
        // the form. Selects without a slot in the form stay open and go on taking options;
        // finished ones stay in the list until their element closes.
        if (!scan.done && scan.slot >= 0) FinishSelect(scan);
    }
    // Without an output or a stream position the span ends at 0, as the start does in FormHandler.
    const int64_t position = output ? BookBuilder::StreamPosition(*output) : -1;
    builder_.EndForm(position < 0 ? 0 : uint32_t(position));
}

}  // namespace convert
