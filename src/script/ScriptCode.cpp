/*
 * Builds the tables of a compiled script, turns them into the external byte form and reads that
 * form back. While a script is compiled, code words and literals are appended and jumps carry
 * label indexes; ResolveLabels then swaps those for code positions in one pass. Running out of
 * memory, or a label that cannot be resolved, sets the shared `failed` flag, which Serialize tests
 * before it writes. ScriptCodeReader is a state machine fed byte by byte: its phases follow the
 * order in which Serialize writes, and each finished record goes straight into the target's
 * tables.
 */
#include "script/ScriptCode.h"

#include <cstring>

#include "core/Allocation.h"
#include "core/Encoding.h"
#include "core/String.h"

namespace script {

// Pages larger than 16 elements: the page table grows by 64 slots at a
// time, so a script of millions of code words would copy it quadratically.
ScriptCode::ScriptCode() : labels(10), functions(6), symbols(8), code(12), literals(8) {}

// A result of 0 is also the index of the first literal, so only `failed` tells a failure from a
// success. On each failing path the table is cut back to its old size, so no half-made entry
// remains.
int32_t ScriptCode::AddLiteral(const core::WideString& text, bool dedupe, bool pooled) {
    const uint32_t n = text.Length();
    if (dedupe) {
        const uint32_t size = literals.Size();
        // Looks from the newest literal backwards and stops after three, which keeps the cost of
        // an append constant. An equal text further back is stored again. Empty texts match on
        // length alone, without a memcmp on their data.
        for (uint32_t back = 1; back <= 3 && back <= size; ++back) {
            const core::WideString& earlier = *literals.Get(size - back);
            if (earlier.Length() == n && (n == 0 || std::memcmp(earlier.Data(), text.Data(), n * 2) == 0))
                return int32_t(size - back);
        }
    }
    // The entry is made before its text, so every failure below has to take it off again with
    // SetSize.
    core::WideString* slot = literals.AppendSlot();
    if (!slot) {
        failed = true;
        return 0;
    }
    // Empty texts and those above kMaxPooledLiteral take the other branch even when pooling is
    // asked for.
    if (pooled && n > 0 && n <= kMaxPooledLiteral) {
        // A literal is never split over two blocks. With 100 of 128 units used, a text of 40 needs
        // 140, so a block of 256 is started and the last 28 units of the old one stay unused.
        if (poolUsed_ + n > poolSize_) {
            // A new block, twice the last one up to the most; the old one
            // stays with the literals that use it.
            uint32_t size = poolSize_ == 0 ? kFirstPoolBlock : poolSize_ * 2;
            // Doubling from 128 gives 256, 512 and so on up to 16384, where it stays.
            if (size > kMaxPoolBlock) size = kMaxPoolBlock;
            // The literal always fits (kMaxPooledLiteral <= kMaxPoolBlock).
            if (size < n) size = n;
            // Built in a local first: if the allocation fails, the current block and its fill
            // count are unchanged.
            core::WideString block;
            char16_t* units = block.GetBuffer(size);
            if (!units) {
                literals.SetSize(literals.Size() - 1);
                failed = true;
                return 0;
            }
            pool_ = std::move(block);
            poolUnits_ = units;
            poolUsed_ = 0;
            poolSize_ = size;
        }
        // Writes go beyond every slice handed out so far.
        std::memcpy(poolUnits_ + poolUsed_, text.Data(), n * 2);
        // The literal is a slice of the pool block, not a copy of its own. Units below poolUsed_
        // must therefore never be written again, as earlier literals read them.
        core::WideString::Substring(pool_, *slot, poolUsed_, n);
        poolUsed_ += n;
    } else {
        // A length other than n is how a failed copy shows here, so it is tested before the slot
        // is filled.
        core::WideString own(n, text.Data());
        if (own.Length() != n) {
            literals.SetSize(literals.Size() - 1);
            failed = true;
            return 0;
        }
        *slot = std::move(own);
    }
    return int32_t(literals.Size() - 1);
}

bool ScriptCode::Append(uint32_t word) {
    const uint32_t size = code.Size();
    // Room in the pages already allocated: the word is stored first and the size raised after it.
    // Only a full table takes the PushBack path, which can fail.
    if (size < code.Capacity()) [[likely]] {
        *code.Get(size) = word;
        code.SetSize(size + 1);
        return true;
    }
    if (code.PushBack(word) < 0) {
        failed = true;
        return false;
    }
    return true;
}

// The operand count goes into the top byte of the first word. Emitting kOpJump with one label
// writes 0x0100000B and then the label index, two words in all.
bool ScriptCode::Emit(uint32_t opcode, std::initializer_list<uint32_t> operands) {
    const uint32_t size = code.Size();
    const uint32_t n = 1 + uint32_t(operands.size());
    // Within one page: written in place.
    if (size + n <= code.Capacity() && ((size + n - 1) >> code.Shift()) == (size >> code.Shift())) [[likely]] {
        // The pointer is good for consecutive writes only inside one page, hence the test above.
        // With a shift of 12, a size of 4095 and two words to write, the pages are 0 and 1, so the
        // slower path is taken.
        uint32_t* words = code.Get(size);
        words[0] = Instruction(n - 1, opcode);
        uint32_t i = 1;
        for (uint32_t operand : operands) words[i++] = operand;
        code.SetSize(size + n);
        return true;
    }
    // Appending word by word copes with a page border and with growth. After a failure the
    // remaining operands are skipped, which can leave an instruction cut short, with `failed` set.
    bool ok = Append(Instruction(n - 1, opcode));
    for (uint32_t operand : operands) ok = ok && Append(operand);
    return ok;
}

// The index returned serves as the jump operand until ResolveLabels runs, so code can jump forward
// to a place not yet known.
int32_t ScriptCode::NewLabel() {
    const int32_t index = labels.PushBack(-1);
    if (index < 0) failed = true;
    return index;
}

// Stands for the next word to be appended, which suits jumps back to code that is about to be
// written.
int32_t ScriptCode::NewPlacedLabel() {
    const int32_t index = labels.PushBack(int32_t(code.Size()));
    if (index < 0) failed = true;
    return index;
}

// An index outside the table is ignored, so the -1 of a failed NewLabel may be passed in. Placing
// a label again moves it.
void ScriptCode::PlaceLabel(int32_t label) {
    if (label >= 0 && uint32_t(label) < labels.Size()) *labels.Get(uint32_t(label)) = int32_t(code.Size());
}

// Meant to run once, when the code is complete. Afterwards the operands are positions and the
// label table is empty, so on a second run any jump would count as having an unknown label and set
// `failed`.
void ScriptCode::ResolveLabels() {
    const uint32_t n = code.Size();
    uint32_t spanStart = 0, spanCount = 0;
    const uint32_t* span = nullptr;
    for (uint32_t i = 0; i < n;) {
        // Fetches the next contiguous run once i has left the current one. The step over operands
        // may jump past its end, so the new run starts at i itself.
        if (i - spanStart >= spanCount) {
            spanStart = i;
            span = code.Span(i, spanCount);
        }
        const uint32_t word = span[i - spanStart];
        const uint32_t operands = OperandCount(word);
        const uint32_t op = OpcodeOf(word);
        // Only the three jump opcodes, 11 to 13, carry labels. The last test keeps the operand
        // inside the code when the final word is a jump without one.
        if (op >= kOpJump && op <= kOpJumpIfTrue && operands >= 1 && i + 1 < n) [[unlikely]] {
            // Read through Get and not through the span, because the operand may lie on the next
            // page.
            uint32_t& target = *code.Get(i + 1);
            // The operand is unsigned, so a label of -1 arrives as 0xFFFFFFFF and is caught here
            // too.
            if (target >= labels.Size()) {
                failed = true;
            } else {
                const int32_t position = *labels.Get(target);
                // A position equal to n is valid: it is a label placed after the last word. A
                // label still at -1 was never placed.
                if (position < 0 || uint32_t(position) > n) failed = true;
                else target = uint32_t(position);
            }
        }
        i += 1 + operands;
    }
    labels.Clear();
}

namespace {

// A literal's bytes in the code page: UTF-16 unchanged for 65002, else
// through the String conversion. False when the conversion fails.
bool LiteralBytes(const core::WideString& text, int32_t codePage, core::String& bytes, const char*& data,
                  uint32_t& size) {
    data = nullptr;
    size = 0;
    if (text.IsEmpty()) return true;
    if (codePage == core::kCodePageUtf16) {
        // No copy is made: the bytes are those of the text in memory order, and the pointer is
        // valid only as long as the text is. In the other case it points into `bytes`, which the
        // caller must keep.
        data = reinterpret_cast<const char*>(text.Data());
        size = text.Length() * 2;
        return true;
    }
    if (!text.ToString(bytes)) return false;
    bytes.SetSilent(true);
    if (!bytes.ConvertToCodePage(codePage)) return false;
    data = bytes.Buffer() + bytes.RangeStart();
    size = uint32_t(bytes.RangeEnd() - bytes.RangeStart());
    return true;
}

// Most significant byte first whatever the machine, matching the reader, which shifts by 8 and
// adds each new byte at the bottom.
void AppendBigEndian(core::ByteBuffer& buffer, uint32_t word) {
    const uint8_t bytes[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    buffer.AppendBytes(4, bytes);
}

}  // namespace

// Works in two passes because the byte total stands in the header, ahead of the literals. The
// first pass also finds a literal that cannot be converted while the buffer is still untouched.
bool ScriptCode::Serialize(core::ByteBuffer& buffer, int32_t literalCodePage) const {
    if (failed) return false;
    // The total needs every literal converted once before anything is
    // written.
    uint64_t total = 0;
    for (uint32_t i = 0; i < literals.Size(); ++i) {
        core::String converted;
        const char* data = nullptr;
        uint32_t size = 0;
        if (!LiteralBytes(*literals.Get(i), literalCodePage, converted, data, size)) return false;
        total += size;
    }
    // The header field has 32 bits, so a larger total cannot be written.
    if (total > 0xFFFFFFFFu) return false;
    // The format version, then six counts in the order of the reader's counts_ array. Changing
    // either side alone breaks reading.
    AppendBigEndian(buffer, 1);
    buffer.AppendVarint(symbols.Size());
    buffer.AppendVarint(functions.Size());
    buffer.AppendVarint(code.Size());
    buffer.AppendVarint(literals.Size());
    buffer.AppendVarint(uint32_t(literalCodePage));
    buffer.AppendVarint(uint32_t(total));
    for (uint32_t i = 0; i < symbols.Size(); ++i) {
        const ScriptSymbol& symbol = *symbols.Get(i);
        // A scope of -1 is written as 0xFFFFFFFF, the one value outside the function range that
        // the reader accepts.
        buffer.AppendVarint(uint32_t(symbol.scope));
        buffer.AppendVarint(uint32_t(symbol.kind));
        buffer.AppendVarint(uint32_t(symbol.name));
        buffer.AppendVarint(uint32_t(symbol.function));
    }
    for (uint32_t i = 0; i < functions.Size(); ++i) {
        const ScriptFunction& function = *functions.Get(i);
        buffer.AppendVarint(uint32_t(function.start));
        // The length is stored, not the end: a function from 10 to 25 is written as 10 and 15.
        buffer.AppendVarint(uint32_t(function.end - function.start));
    }
    for (uint32_t i = 0; i < code.Size(); ++i) AppendBigEndian(buffer, *code.Get(i));
    for (uint32_t i = 0; i < literals.Size(); ++i) {
        core::String converted;
        const char* data = nullptr;
        uint32_t size = 0;
        LiteralBytes(*literals.Get(i), literalCodePage, converted, data, size);
        buffer.AppendVarint(size);
        if (size) buffer.AppendBytes(size, data);
    }
    return true;
}

// ---------------------------------------------------------------------------

ScriptCodeReader::ScriptCodeReader() = default;

// Seven bits per byte, lowest group first; the high bit marks the last byte. The value 300 is
// 0x2C, 0x82: 44 plus 2 << 7. The state lives in members, so a number may be split between two
// Feed calls.
bool ScriptCodeReader::VarintByte(uint8_t byte, uint32_t& value, int32_t& error) {
    accumulator_ |= uint64_t(byte & 0x7F) << (7 * partial_);
    ++partial_;
    if (byte & 0x80) {
        // Five bytes carry 35 bits, so the sum is held in 64 bits and one above 32 bits is
        // refused.
        if (accumulator_ > 0xFFFFFFFFu) {
            error = kReadInvalid;
            return false;
        }
        value = uint32_t(accumulator_);
        accumulator_ = 0;
        partial_ = 0;
        return true;
    }
    if (partial_ >= 5) error = kReadInvalid;  // longer than 5 bytes
    return false;
}

// Loops so that empty tables are passed over at once. With no symbols, no functions and three code
// words, one call goes from the counts to kCode; with four zero counts it reaches kDone without
// another byte.
void ScriptCodeReader::Advance() {
    for (;;) {
        switch (phase_) {
            case Phase::kCounts: phase_ = Phase::kSymbols; break;
            case Phase::kSymbols:
                if (done_ < counts_[0]) return;
                phase_ = Phase::kFunctions;
                done_ = 0;
                break;
            case Phase::kFunctions:
                if (done_ < counts_[1]) return;
                phase_ = Phase::kCode;
                done_ = 0;
                break;
            case Phase::kCode:
                if (done_ < counts_[2]) return;
                phase_ = Phase::kLiteralLength;
                done_ = 0;
                break;
            case Phase::kLiteralLength:
                if (done_ < counts_[3]) return;
                phase_ = Phase::kDone;
                if (literalBytesLeft_ != 0) error_ = kReadInvalid;  // the total does not add up
                return;
            default: return;
        }
        done_ = 0;
        fieldCount_ = 0;
    }
}

// The collected bytes lie in pages, while the conversions take one contiguous run, so they are
// first copied into a flat buffer.
int32_t ScriptCodeReader::AddLiteral(ScriptCode& code) {
    const uint32_t n = literalBytes_.Size();
    core::WideString text;
    if (n > 0) {
        uint8_t* flat = static_cast<uint8_t*>(core::AllocateBytes(n));
        if (!flat) return kReadOutOfMemory;
        for (uint32_t i = 0; i < n;) {
            uint32_t run = 0;
            const uint8_t* bytes = literalBytes_.Span(i, run);
            std::memcpy(flat + i, bytes, run);
            i += run;
        }
        bool ok = true;
        if (counts_[4] == uint32_t(core::kCodePageUtf16)) {
            // An odd number of bytes cannot be whole UTF-16 units.
            ok = n % 2 == 0;
            if (ok) {
                text = core::WideString(n / 2, reinterpret_cast<const char16_t*>(flat));
                ok = text.Length() == n / 2;
            }
        } else {
            core::String bytes;
            bytes.SetSilent(true);
            ok = bytes.SetBytesInCodePage(int32_t(counts_[4]), int32_t(n), flat) && text.FromString(bytes);
        }
        // Freed before the result is tested, so both outcomes release it.
        core::FreeBytes(flat);
        if (!ok) return kReadInvalid;
    }
    literalBytes_.SetSize(0);
    // No dedupe here: symbols refer to literals by index, and merging two equal ones would shift
    // all later indexes.
    code.AddLiteral(text, false, true);
    return code.failed ? kReadOutOfMemory : kReadOk;
}

int32_t ScriptCodeReader::Feed(ScriptCode& code, const uint8_t* bytes, uint32_t count, int32_t targetCodePage) {
    if (error_ != kReadOk) return error_;
    if (phase_ == Phase::kStart) {
        // Checked on the first call only. The later calls must pass the same code object, since
        // the records go straight into its tables.
        if (code.failed || !code.IsEmpty()) return error_ = kReadCodeNotEmpty;
        if (targetCodePage != core::kCodePageUtf16) return error_ = kReadInvalid;
        phase_ = Phase::kVersion;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        uint32_t value = 0;
        switch (phase_) {
            case Phase::kVersion:
                accumulator_ = (accumulator_ << 8) | byte;
                if (++partial_ == 4) {
                    if (accumulator_ != 1) return error_ = kReadBadVersion;
                    accumulator_ = 0;
                    partial_ = 0;
                    phase_ = Phase::kCounts;
                    fieldCount_ = 0;
                }
                break;
            case Phase::kCounts:
                if (!VarintByte(byte, value, error_)) break;
                counts_[fieldCount_++] = value;
                if (fieldCount_ == 6) {
                    // The declared total becomes a budget that each literal's length is taken
                    // from; it must end at exactly 0.
                    literalBytesLeft_ = counts_[5];
                    fieldCount_ = 0;
                    done_ = 0;
                    Advance();
                }
                break;
            case Phase::kSymbols:
                if (!VarintByte(byte, value, error_)) break;
                fields_[fieldCount_++] = value;
                if (fieldCount_ == 4) {
                    const ScriptSymbol symbol{int32_t(fields_[0]), int32_t(fields_[1]), int32_t(fields_[2]),
                                              int32_t(fields_[3])};
                    // Functions and literals follow later in the stream, so the indexes are
                    // checked against the declared counts, not against the tables.
                    const bool scopeOk = fields_[0] == 0xFFFFFFFFu || fields_[0] < counts_[1];
                    const bool functionOk = symbol.kind != kSymbolFunction || fields_[3] < counts_[1];
                    if (!scopeOk || fields_[1] >= 3 || fields_[2] >= counts_[3] || !functionOk)
                        return error_ = kReadInvalid;
                    if (code.symbols.PushBack(symbol) < 0) return error_ = kReadOutOfMemory;
                    fieldCount_ = 0;
                    ++done_;
                    Advance();
                }
                break;
            case Phase::kFunctions:
                if (!VarintByte(byte, value, error_)) break;
                fields_[fieldCount_++] = value;
                if (fieldCount_ == 2) {
                    // A function may end exactly at the end of the code.
                    if (fields_[0] > counts_[2] || fields_[1] > counts_[2] - fields_[0]) return error_ = kReadInvalid;
                    const ScriptFunction function{int32_t(fields_[0]), int32_t(fields_[0] + fields_[1])};
                    if (code.functions.PushBack(function) < 0) return error_ = kReadOutOfMemory;
                    fieldCount_ = 0;
                    ++done_;
                    Advance();
                }
                break;
            case Phase::kCode:
                accumulator_ = (accumulator_ << 8) | byte;
                if (++partial_ == 4) {
                    if (code.code.PushBack(uint32_t(accumulator_)) < 0) return error_ = kReadOutOfMemory;
                    accumulator_ = 0;
                    partial_ = 0;
                    ++done_;
                    Advance();
                }
                break;
            case Phase::kLiteralLength:
                if (!VarintByte(byte, value, error_)) break;
                if (value > literalBytesLeft_) return error_ = kReadInvalid;
                literalBytesLeft_ -= value;
                literalLength_ = value;
                literalBytes_.SetSize(0);
                // An empty literal has no byte that could complete it later, so it is added right
                // away.
                if (value == 0) {
                    if (const int32_t r = AddLiteral(code); r != kReadOk) return error_ = r;
                    ++done_;
                    Advance();
                } else {
                    phase_ = Phase::kLiteralBytes;
                }
                break;
            case Phase::kLiteralBytes:
                if (literalBytes_.PushBack(byte) < 0) return error_ = kReadOutOfMemory;
                if (literalBytes_.Size() == literalLength_) {
                    if (const int32_t r = AddLiteral(code); r != kReadOk) return error_ = r;
                    // Must come before Advance, which has no case for kLiteralBytes and would
                    // return without moving on.
                    phase_ = Phase::kLiteralLength;
                    ++done_;
                    Advance();
                }
                break;
            case Phase::kDone: return kReadOk;  // bytes after the last literal are not read
            default: return error_ = kReadInvalid;
        }
        // VarintByte and Advance report errors only through error_, so it is tested after every
        // byte.
        if (error_ != kReadOk) return error_;
    }
    return kReadOk;
}

}  // namespace script
