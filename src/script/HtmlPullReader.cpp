// The HTML pull reader.

#include "script/HtmlPullReader.h"

#include "core/CharacterEntities.h"
#include "core/Encoding.h"
#include "core/Escaping.h"
#include "core/HtmlNames.h"

namespace script {

namespace {

// Start conditions of the HTML tables.
constexpr uint32_t kContent = 0;
// The one condition the reader sets by hand: after the start tag of a raw-text element, after a
// "</" in its content that closes nothing, and in Seek when such an element is innermost.
constexpr uint32_t kScriptContent = 5;

// Reader codes of the scanned tokens (the descriptors' codes).
enum ScanCode : int {
    kText = 1,
    kBlanks = 3,
    kCjk = 5,
    kReference = 7,
    kStartTag = 8,
    kEndTagOpen = 9,
    kSkipped = 10,
    kCdataOpen = 11,
    kEndTagName = 12,
    kTagEnd = 13,
    kEmptyTagEnd = 14,
    kAttributeName = 15,
    kEquals = 16,
    kUnquotedValue = 17,
    kQuotedValue = 18,
    kCdataBody = 19,
    kCdataEnd = 20,
    kScriptBody = 21,
    kScriptEnd = 22,
    kStray = 23,
    kEndTagBlanks = 24,
    // Not scanned: SCRIPT's end tag, its name read, at the "</" (pending
    // after the content).
    kScriptEndTag = 100,
};

// With 300 elements open, an implied close examines indexes 299 down to 44 and leaves the outer 44
// alone.
constexpr size_t kImpliedReach = 256;

bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == 0x0C || c == u'\r' || c == u' '; }

// Element codes the implied-closing rules name.
constexpr int kP = 31, kLi = 40, kDt = 42, kDd = 43, kTable = 44, kTr = 45, kTd = 46, kTh = 47;
constexpr int kThead = 73, kTfoot = 74, kTbody = 75, kOptgroup = 85, kOption = 86;

bool IsTablePart(int code) {
    return code == kTr || code == kTd || code == kTh || code == kThead || code == kTfoot || code == kTbody;
}

// Whether a start tag `next` ends the open element `open`.
bool ClosesOpen(int open, int next) {
    // Judges a single pair; ReadStartTag asks again after each close, so a new TR ends the open TD
    // first and the TR around it on the next pass.
    switch (open) {
    case kP: return (core::HtmlNameFlags(next) & core::kHtmlNameBlockStart) != 0;
    case kLi: return next == kLi;
    case kDt: case kDd: return next == kDt || next == kDd;
    case kOption: return next == kOption || next == kOptgroup;
    case kTr: return next == kTr;
    case kTd: case kTh: return next == kTd || next == kTh || next == kTr;
    case kThead: case kTfoot: case kTbody: return next == kThead || next == kTfoot || next == kTbody;
    default: return false;
    }
}

// Whether the search for an element that `next` ends looks past the open
// element `open`: phrase elements always; paragraphs for list items; any
// element but a nested TABLE for table parts.
bool LooksPast(int open, int next) {
    if (core::HtmlNameFlags(open) & core::kHtmlNameInline) return true;
    // With LI and P open, a new LI looks past the P and ends the LI, and the P goes with it. Other
    // elements without the inline flag stop the search.
    if (next == kLi || next == kDt || next == kDd) return open == kP;
    if (IsTablePart(next)) return open != kTable;
    return false;
}

void PutBigEndian(std::vector<uint8_t>& buffer, uint32_t v) {
    buffer.push_back(uint8_t(v >> 24));
    buffer.push_back(uint8_t(v >> 16));
    buffer.push_back(uint8_t(v >> 8));
    buffer.push_back(uint8_t(v));
}

uint32_t GetBigEndian(const uint8_t* p) {
    // Each byte is widened before its shift; a plain uint8_t would be promoted to int, which
    // cannot hold a first byte of 128 or more shifted by 24.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A private copy of units, never a view of the source's segment (whose
// units may go when the segment is given back).
bool AppendCopy(core::WideString& to, const char16_t* units, uint32_t n) {
    // An empty run succeeds without a call, so false means only that the append itself failed.
    return n == 0 || to.AppendUnits(n, units);
}

}  // namespace

PullReader::~PullReader() = default;

bool PullReader::FindText(int attributeCode, core::WideString& text) const {
    // UINT32_MAX stands for no record: before the first reported start tag, after Attach or
    // RestoreState, and when BeginRecord failed. End tags leave the record alone.
    return record_ != UINT32_MAX && attributes_.FindText(record_, attributeCode, text);
}

bool PullReader::FindTyped(int attributeCode, uint32_t& value) const {
    return record_ != UINT32_MAX && attributes_.FindTyped(record_, attributeCode, value);
}

HtmlPullReader::HtmlPullReader() { cursor_.SetTables(HtmlScannerTables()); }

HtmlPullReader::~HtmlPullReader() {
    cursor_.Detach();
    attributes_.Clear();
}

void HtmlPullReader::ResetCursor(int32_t position, uint32_t condition) {
    cursor_.Attach(source_, sourceId_, position < 0 ? 0 : position);
    cursor_.SetCondition(condition);
}

void HtmlPullReader::Attach(TextSource* source, int32_t sourceId) {
    source_ = source;
    sourceId_ = sourceId;
    // The stack is emptied before Seek, which picks the scanner condition from the innermost open
    // element; a leftover raw-text element would make the new source start in script content.
    PopTo(0);
    attributes_.Clear();
    record_ = UINT32_MAX;
    ReleasePendingText();
    Seek(0);
}

// Drops the last token and the scan state but keeps the open elements and their attributes. Only
// here does state_ go back to 0, so an end or a failure lasts until this runs.
void HtmlPullReader::Seek(int32_t position) {
    const bool raw = !open_.empty() && (core::HtmlNameFlags(open_.back()) & core::kHtmlNameRawText);
    ResetCursor(position, raw ? kScriptContent : kContent);
    havePendingToken_ = false;
    pendingToken_.text.Release();
    text_.Release();
    element_ = 0;
    endTag_ = empty_ = inElement_ = false;
    state_ = 0;
}

// A token put aside has been passed by the cursor but not handed out, so the place to resume is
// its start. SaveState depends on this: the token is scanned again after a restore.
int32_t HtmlPullReader::Position() { return havePendingToken_ ? pendingToken_.start : cursor_.Position(); }

bool HtmlPullReader::Scan(Scanned& token) {
    // The token put aside is delivered once, before the cursor moves. The cursor already stands
    // behind it, so scanning simply goes on afterwards.
    if (havePendingToken_) {
        havePendingToken_ = false;
        token.code = pendingToken_.code;
        token.start = pendingToken_.start;
        token.name = pendingToken_.name;
        core::WideString::Assign(pendingToken_.text, token.text);
        pendingToken_.text.Release();
        return true;
    }
    token.start = cursor_.Position();
    int32_t index = -1;
    const int result = cursor_.NextToken(index);
    if (result != kTokenFound) {
        // Every condition of the tables answers every unit, so no match
        // means the end as well.
        state_ = result == kOutOfMemory ? 2 : 1;
        return false;
    }
    const TokenDescriptor& descriptor = cursor_.Descriptor(index);
    token.code = descriptor.code;
    token.text.Release();
    token.name = 0;
    if (token.code == kStartTag || token.code == kEndTagName || token.code == kAttributeName) {
        // A start tag's text begins with its "<".
        token.name = cursor_.LookUpToken(core::HtmlNameTree(), token.code == kStartTag ? 1 : 0, true);
    }
    // Skipped tokens return with empty text, but with code, start and any looked-up name already
    // set.
    if ((descriptor.kind & 0x1F) == kTokenSkipped) return true;
    core::WideString view;
    if (!cursor_.TokenText(view) || !AppendCopy(token.text, view.Data(), view.Length())) {
        state_ = 2;
        return false;
    }
    return true;
}

bool HtmlPullReader::AppendReference(const core::WideString& reference, core::WideString& text) {
    const uint32_t n = reference.Length();
    uint32_t codePoint = 0;
    int32_t consumed = 0;
    if (n > 1 && reference.UnitAt(1) == u'#') {
        char bytes[16];
        // The copy is cut to the 16 units of the buffer and needs no terminator, since its length
        // is passed along.
        const uint32_t m = n < 16 ? n : 16;
        for (uint32_t i = 0; i < m; ++i) bytes[i] = char(reference.UnitAt(i));  // the scanner gives ASCII only
        codePoint = core::DecodeEntity(bytes, int32_t(m), consumed);
    } else {
        // The name is walked in the entity tree up to its ";", and the walk
        // stops at the first character that no name continues with.
        const core::NameTreeRow* row = core::EntityNameTree().data();
        int entity = 0;
        uint32_t i = 1;
        while (i < n && reference.UnitAt(i) != u';' &&
               !core::ContinueNameLookup(std::u16string_view(reference.Data() + i, 1), row, entity))
            ++i;
        // A name counts only with at least one character and a ";" where the walk stopped. "&;" or
        // a name running to the end of the text leaves codePoint at 0.
        if (i > 1 && i < n && reference.UnitAt(i) == u';' && entity > 0) {
            codePoint = core::EntityCodePoint(entity);
            consumed = int32_t(i + 1);
        }
    }
    // A reference that cannot be decoded is kept as it was written. The test against n also keeps
    // the subtraction in the next step from wrapping.
    if (codePoint == 0 || consumed <= 0 || uint32_t(consumed) > n) return AppendCopy(text, reference.Data(), n);
    return text.AppendCodePoint(codePoint) && AppendCopy(text, reference.Data() + consumed, n - uint32_t(consumed));
}

int HtmlPullReader::NextToken() {
    text_.Release();
    bool haveText = false;
    Scanned token;
    for (;;) {
        // Text gathered before the end still goes out; the next call finds nothing more and
        // answers kHtmlEnd.
        if (!Scan(token)) return haveText ? kHtmlText : kHtmlEnd;
        const int code = token.code;
        if (code == kText || code == kReference) {
            // Text runs and references join into one text token.
            const bool ok = code == kText ? AppendCopy(text_, token.text.Data(), token.text.Length())
                                          : AppendReference(token.text, text_);
            if (!ok) {
                state_ = 2;
                return kHtmlEnd;
            }
            haveText = true;
            continue;
        }
        // This token ends the text run and waits for the next call. A tag that is not reported
        // ends the run too, so the text on its two sides comes out as two tokens.
        if (haveText) {
            core::WideString::Assign(token.text, pendingToken_.text);
            pendingToken_.code = code;
            pendingToken_.start = token.start;
            pendingToken_.name = token.name;
            havePendingToken_ = true;
            return kHtmlText;
        }
        switch (code) {
        case kBlanks:
        case kCjk:
            core::WideString::Assign(token.text, text_);
            // The scan codes 3 and 5 equal kHtmlBlanks and kHtmlCjk, which is why the code can be
            // returned unchanged; renumbering either enum breaks this.
            return code;
        case kStartTag: {
            const int result = ReadStartTag(token.name, uint32_t(token.start));
            // A result of -1 means the tag was consumed without giving a token, so the loop goes
            // on to the next one.
            if (result >= 0) return result;
            break;
        }
        case kEndTagOpen: {
            const int result = ReadEndTag();
            if (result >= 0) return result;
            break;
        }
        case kCdataOpen: {
            Scanned body;
            if (Scan(body) && (body.code == kCdataEnd || body.code == kCdataBody)) {
                // Only a kCdataEnd token carries the closing "]]>"; "x]]>" has 4 units and leaves
                // 1.
                const uint32_t n = body.text.Length() - (body.code == kCdataEnd ? 3 : 0);
                core::WideString::Substring(body.text, text_, 0, n);
            }
            return kHtmlCdata;
        }
        case kScriptBody:
        case kScriptEnd: {
            const int result = ReadScriptContent(token);
            if (result >= 0) return result;
            break;
        }
        case kScriptEndTag: {
            // The pending end tag needs no stored name: it was put aside because it matched the
            // innermost element, and whatever changes the stack between calls also runs Seek,
            // which drops it.
            const int result = FinishEndTag(open_.empty() ? 0 : open_.back());
            if (result >= 0) return result;
            break;
        }
        default:
            break;  // comments, declarations, instructions, stray tag parts
        }
    }
}

int HtmlPullReader::ReadStartTag(int code, uint32_t start) {
    // A tag that is not reported is still read to its end, but it closes nothing, opens nothing
    // and leaves record_ as it was.
    const bool reported = code != 0 && (core::HtmlNameFlags(code) & core::kHtmlNameReported);
    if (reported) {
        // End the open elements this one cannot nest in.
        for (;;) {
            size_t found = SIZE_MAX;
            // The search looks through at most kImpliedReach elements, so
            // that hostile nesting cannot make every start tag walk the
            // whole stack.
            const size_t reach = open_.size() > kImpliedReach ? open_.size() - kImpliedReach : 0;
            // With TABLE, TBODY, TR and TD open at indexes 0 to 3, a new TBODY looks past TD and
            // TR, finds index 1 and ends all three at once.
            for (size_t i = open_.size(); i > reach; --i) {
                if (ClosesOpen(open_[i - 1], code)) {
                    found = i - 1;
                    break;
                }
                if (!LooksPast(open_[i - 1], code)) break;
            }
            if (found == SIZE_MAX) break;
            PopTo(found);
        }
        // The attribute records of elements no longer open go.
        uint32_t keep = 0;
        if (!records_.empty() && records_.back().attributeRecord != UINT32_MAX)
            keep = records_.back().attributeRecord + records_.back().attributeWords;
        // Void and empty elements never enter records_, so their attributes last only until the
        // next reported start tag. An innermost record at word 10 with 6 words gives a keep of 16.
        attributes_.Truncate(keep);
        if (!attributes_.BeginRecord(uint16_t(code), record_)) record_ = UINT32_MAX;
    }
    inElement_ = true;
    bool empty = false;
    int attribute = -1;  // the attribute read last, awaiting its value (0 unknown)
    auto add = [&](const core::WideString& value) {
        // The value of an unknown name (0) is consumed without being stored. Resetting to -1
        // afterwards makes a second value for the same name be ignored.
        if (reported && attribute > 0 && record_ != UINT32_MAX)
            attributes_.AddAttribute(record_, uint16_t(attribute), value);
        attribute = -1;
    };
    Scanned token;
    while (Scan(token)) {
        const int t = token.code;
        if (t == kTagEnd) break;
        if (t == kEmptyTagEnd) {
            empty = true;
            break;
        }
        if (t == kAttributeName) {
            // A name followed by another name had no value and is stored with an empty one; the
            // same step after the loop serves the last name of the tag.
            if (attribute >= 0) add(core::WideString());
            attribute = token.name;
        } else if (t == kUnquotedValue && attribute >= 0) {
            uint32_t i = 1;  // after "="
            while (i < token.text.Length() && IsBlank(token.text.UnitAt(i))) ++i;
            core::WideString value;
            core::WideString::TailFrom(token.text, value, i);
            add(value);
        } else if (t == kQuotedValue && attribute >= 0) {
            // Without its quotes (the closing one is missing at the end of
            // the text), with references decoded.
            const core::WideString& text = token.text;
            uint32_t end = text.Length();
            // Asking for two units keeps a lone opening quote from being taken for its own closing
            // one.
            if (end >= 2 && text.UnitAt(end - 1) == text.UnitAt(0)) --end;
            core::WideString value;
            for (uint32_t i = 1; i < end;) {
                uint32_t j = i;
                if (text.UnitAt(i) == u'&') {
                    ++j;
                    // Stops 12 units after the start at the latest, so a bare "&" cannot pull in a
                    // long value. In "a&amp;b" the piece is "&amp;", its ";" added by the step
                    // below.
                    while (j < end && j - i < 12 && text.UnitAt(j) != u';' && text.UnitAt(j) != u'&' &&
                           !IsBlank(text.UnitAt(j)))
                        ++j;
                    if (j < end && text.UnitAt(j) == u';') ++j;
                    core::WideString reference;
                    core::WideString::Substring(text, reference, i, j - i);
                    if (!AppendReference(reference, value)) break;
                } else {
                    while (j < end && text.UnitAt(j) != u'&') ++j;
                    if (!value.AppendRange(j - i, text, i)) break;
                }
                i = j;
            }
            add(value);
        }
    }
    if (attribute >= 0) add(core::WideString());
    inElement_ = false;
    if (!reported) return -1;
    element_ = code;
    endTag_ = false;
    empty_ = empty;
    const uint32_t flags = core::HtmlNameFlags(code);
    if (!empty && !(flags & core::kHtmlNameVoid)) {
        HtmlElementRecord record;
        record.code = uint32_t(code);
        record.attributeRecord = record_;
        // The length is taken only after every attribute is in, because later start tags truncate
        // the store to the end of this record.
        record.attributeWords = record_ != UINT32_MAX ? attributes_.RecordLength(record_) : 0;
        record.value = start;
        // open_, records_ and openCount_ change together here and in PopTo; an index means the
        // same element in both vectors.
        open_.push_back(uint8_t(code));
        records_.push_back(record);
        ++openCount_[code];
        if (flags & core::kHtmlNameRawText) cursor_.SetCondition(kScriptContent);
    }
    return kHtmlTag;
}

int HtmlPullReader::ReadScriptContent(Scanned& token) {
    // Text up to an end tag of the open raw-text element; "</" with
    // anything else is part of the text.
    const int raw = open_.empty() ? 0 : open_.back();
    for (;;) {
        if (token.code == kScriptBody) {
            if (!text_.Append(token.text)) state_ = 2;
            return text_.IsEmpty() ? -1 : kHtmlText;
        }
        const uint32_t n = token.text.Length() - 2;  // before "</"
        if (n > 0 && !text_.AppendRange(n, token.text, 0)) {
            state_ = 2;
            return kHtmlEnd;
        }
        // The text before "</" has n units, so "x=1;</" scanned at 100 puts the end tag at 104.
        const int32_t endTagStart = int32_t(int64_t(token.start) + n);
        Scanned name;
        if (!Scan(name)) {
            // The text stops right after "</", which therefore belongs to the content.
            text_.AppendUnits(2, u"</");
            return kHtmlText;
        }
        if (name.code == kEndTagName && raw != 0 && name.name == raw) {
            // Without content the end tag is finished at once. Otherwise the content goes out
            // first and the tag waits with the position of its "</", where a restored reader, back
            // in script content, meets it again.
            if (text_.IsEmpty()) return FinishEndTag(raw);
            pendingToken_.code = kScriptEndTag;
            pendingToken_.start = endTagStart;
            pendingToken_.text.Release();
            havePendingToken_ = true;
            return kHtmlText;
        }
        if (!text_.AppendUnits(2, u"</") || !text_.Append(name.text)) {
            state_ = 2;
            return kHtmlEnd;
        }
        // Reading a name took the scanner out of script content; unless it is set back, the rest
        // of the script would be scanned as markup.
        cursor_.SetCondition(kScriptContent);
        if (!Scan(token)) return kHtmlText;
    }
}

int HtmlPullReader::ReadEndTag() {
    int code = 0;
    Scanned token;
    while (Scan(token)) {
        if (token.code == kEndTagName) {
            code = token.name;
            break;
        }
        // Blanks before the name are passed over. Any other token ends the search with code 0, and
        // FinishEndTag then drops the rest of the tag.
        if (token.code != kEndTagBlanks) {
            // "</>" or "</" with no name: up to the end of the tag.
            if (token.code == kTagEnd) return -1;
            break;
        }
    }
    return FinishEndTag(code);
}

int HtmlPullReader::FinishEndTag(int code) {
    inElement_ = true;
    Scanned token;
    while (Scan(token) && token.code != kTagEnd && token.code != kEmptyTagEnd) {
    }
    inElement_ = false;
    if (code == 0 || !(core::HtmlNameFlags(code) & core::kHtmlNameReported)) return -1;
    CloseElement(code);
    element_ = code;
    endTag_ = true;
    empty_ = false;
    return kHtmlTag;
}

void HtmlPullReader::CloseElement(int code) {
    // The range test keeps the index inside openCount_, and a zero count spares a walk over a deep
    // stack for a stray end tag.
    if (code <= 0 || code > core::kHtmlNameCount || openCount_[code] == 0) return;  // not open: no walk
    for (size_t i = open_.size(); i > 0; --i) {
        if (open_[i - 1] == code) {
            PopTo(i - 1);
            return;
        }
    }
}

void HtmlPullReader::PopTo(size_t depth) {
    // The counts are lowered first, while the codes can still be read from open_. A depth at or
    // past the size changes nothing.
    for (size_t i = depth; i < open_.size(); ++i) --openCount_[open_[i]];
    if (depth < open_.size()) open_.resize(depth);
    if (depth < records_.size()) records_.resize(depth);
}

// Attributes, start-tag positions and the current token are not written, so a restored stack knows
// only its codes.
bool HtmlPullReader::SaveState(std::vector<uint8_t>& buffer) const {
    const int32_t position = const_cast<HtmlPullReader*>(this)->Position();
    PutBigEndian(buffer, uint32_t(position));
    PutBigEndian(buffer, uint32_t(open_.size()));
    PutBigEndian(buffer, uint32_t(pending_.size()));
    buffer.insert(buffer.end(), open_.begin(), open_.end());
    buffer.insert(buffer.end(), pending_.begin(), pending_.end());
    const size_t body = open_.size() + pending_.size();
    // Five open elements and two pending bytes make 7, so one zero byte follows; with the 12-byte
    // head and the pending start the whole takes 24 bytes.
    buffer.insert(buffer.end(), (4 - body % 4) % 4, uint8_t(0));
    if (!pending_.empty()) PutBigEndian(buffer, uint32_t(pendingStart_));
    return true;
}

bool HtmlPullReader::RestoreState(const uint8_t* bytes, uint32_t n, uint32_t& used) {
    used = 0;
    if (!bytes || n < 12) return false;
    const uint32_t position = GetBigEndian(bytes);
    const uint32_t count = GetBigEndian(bytes + 4);
    const uint32_t pendingCount = GetBigEndian(bytes + 8);
    if (position > uint32_t(INT32_MAX)) return false;
    // Summed in 64 bits, so that huge counts cannot wrap round and pass the length test.
    const uint64_t body = uint64_t(count) + pendingCount;
    const uint64_t need = 12 + ((body + 3) / 4) * 4 + (pendingCount ? 4 : 0);
    if (need > n) return false;
    // The codes are checked before anything changes, so a refusal leaves the reader as it was;
    // they also index openCount_ later.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t code = bytes[12 + i];
        if (code == 0 || code > core::kHtmlNameCount) return false;
    }
    PopTo(0);
    open_.assign(bytes + 12, bytes + 12 + count);
    // Fresh records hold UINT32_MAX as their attribute record, which agrees with the store being
    // cleared below.
    records_.assign(count, HtmlElementRecord());
    for (uint32_t i = 0; i < count; ++i) {
        records_[i].code = open_[i];
        ++openCount_[open_[i]];
    }
    attributes_.Clear();
    record_ = UINT32_MAX;
    pending_.assign(bytes + 12 + count, bytes + 12 + count + pendingCount);
    pendingStart_ = pendingCount ? int32_t(GetBigEndian(bytes + need - 4)) : 0;
    Seek(int32_t(position));  // in SCRIPT content when SCRIPT is the innermost element
    used = uint32_t(need);
    return true;
}

}  // namespace script
