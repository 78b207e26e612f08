#pragma once
// ScriptCode: one compiled script, the byte code that books carry for
// ASP-style pages. Five tables (labels, functions, symbols, code words,
// literals), a literal pool of shared blocks, a failure flag and a
// reference count. Serialize writes the external format exactly;
// ScriptCodeReader reads it back in pieces of any size.
//
// Code words: the low 24 bits of an instruction hold the opcode, the high 8
// bits the number of 32-bit operand words that follow.

#include <cstdint>
#include <initializer_list>

#include "core/ByteBuffer.h"
#include "core/Storage.h"
#include "core/WideString.h"

namespace script {

enum ScriptOpcode : uint32_t {
    kOpReturn = 1,
    kOpOperator = 2,
    kOpResolveName = 3,
    kOpPop = 4,
    kOpPushBoolean = 5,
    kOpPushReal = 6,
    kOpPushInteger = 7,
    kOpPushString = 8,
    kOpPushName = 9,
    kOpPushKnownName = 10,
    kOpJump = 11,
    kOpJumpIfFalse = 12,
    kOpJumpIfTrue = 13,
    kOpLine = 14,
};

constexpr uint32_t Instruction(uint32_t operands, uint32_t opcode) { return (operands << 24) | opcode; }
constexpr uint32_t OperandCount(uint32_t word) { return word >> 24; }
constexpr uint32_t OpcodeOf(uint32_t word) { return word & 0xFFFFFF; }

// Symbol kinds.
constexpr int32_t kSymbolParameter = 0;
constexpr int32_t kSymbolVariable = 1;
constexpr int32_t kSymbolFunction = 2;

struct ScriptFunction {
    int32_t start = 0;  // code-word index
    int32_t end = 0;    // exclusive
};

struct ScriptSymbol {
    int32_t scope = -1;     // enclosing function, -1 at top level
    int32_t kind = 0;
    int32_t name = 0;       // literal index
    int32_t function = -1;  // for kind 2 the function's own record
};

// Literals up to kMaxPooledLiteral units that ask for pooling are copied
// into shared pool blocks: the first of kFirstPoolBlock units, each next
// one twice the last up to kMaxPoolBlock (a long script allocates rarely,
// a short one keeps one small block).
constexpr uint32_t kFirstPoolBlock = 128;
constexpr uint32_t kMaxPoolBlock = 16384;
constexpr uint32_t kMaxPooledLiteral = 1024;
static_assert(kMaxPooledLiteral <= kMaxPoolBlock);

class ScriptCode {
public:
    ScriptCode();
    ScriptCode(const ScriptCode&) = delete;
    ScriptCode& operator=(const ScriptCode&) = delete;

    core::Storage<int32_t> labels;
    core::Storage<ScriptFunction> functions;
    core::Storage<ScriptSymbol> symbols;
    core::Storage<uint32_t> code;
    core::Storage<core::WideString> literals;
    bool failed = false;
    int32_t references = 0;

    bool IsEmpty() const {
        return labels.Size() == 0 && functions.Size() == 0 && symbols.Size() == 0 && code.Size() == 0 &&
               literals.Size() == 0;
    }

    // With dedupe, the index of an equal literal among the last three;
    // with pooled, a text of at most kMaxPooledLiteral units shares a pool
    // block (a longer one has a buffer of its own).
    // Appends the literal and answers its index; 0 with `failed` set when
    // memory runs out.
    int32_t AddLiteral(const core::WideString& text, bool dedupe, bool pooled);

    // Appends one word; false with `failed` set when memory runs out.
    bool Append(uint32_t word);
    // An instruction with its operands.
    bool Emit(uint32_t opcode, std::initializer_list<uint32_t> operands);
    uint32_t Length() const { return code.Size(); }
    uint32_t Word(uint32_t i) const { return *code.Get(i); }

    // Labels: a new unset label (-1) or one placed at the current length;
    // placing sets it to the current length. -1 answers when memory runs out.
    int32_t NewLabel();
    int32_t NewPlacedLabel();
    void PlaceLabel(int32_t label);

    // Replaces the label operands of the jumps by code positions and empties
    // the label table. A label outside the table or never placed sets
    // `failed`.
    void ResolveLabels();

    // Appends the serialized form with the literals in the code page. False,
    // with nothing appended, when `failed` is set or a literal cannot be
    // converted; a buffer that cannot grow has its ok flag cleared (the rest
    // is still attempted).
    bool Serialize(core::ByteBuffer& buffer, int32_t literalCodePage) const;

private:
    core::WideString pool_;
    char16_t* poolUnits_ = nullptr;
    uint32_t poolUsed_ = 0;
    uint32_t poolSize_ = 0;  // units of the current block, 0 before the first
};

// ScriptCodeReader::Feed results (codes of the run-time error table).
constexpr int32_t kReadOk = 0;
constexpr int32_t kReadOutOfMemory = 1;
constexpr int32_t kReadBadVersion = 17;
constexpr int32_t kReadInvalid = 18;
constexpr int32_t kReadCodeNotEmpty = 28;

// Reads the serialized form in pieces of any size, resuming at any byte.
// Tables grow as records arrive, never from the declared counts.
class ScriptCodeReader {
public:
    ScriptCodeReader();

    // kReadOk while more bytes are wanted or after the last literal; an
    // error is sticky.
    int32_t Feed(ScriptCode& code, const uint8_t* bytes, uint32_t count, int32_t targetCodePage);
    bool Finished() const { return phase_ == Phase::kDone; }

private:
    enum class Phase { kStart, kVersion, kCounts, kSymbols, kFunctions, kCode, kLiteralLength, kLiteralBytes, kDone };

    // Feeds one byte to the varint being read; true when it is complete.
    bool VarintByte(uint8_t byte, uint32_t& value, int32_t& error);
    int32_t FinishRecordIfComplete(ScriptCode& code);
    int32_t AddLiteral(ScriptCode& code);
    // After the counts, or after each record: moves on to the next phase
    // whose record count is not yet reached.
    void Advance();

    Phase phase_ = Phase::kStart;
    int32_t error_ = kReadOk;
    uint32_t partial_ = 0;  // bytes of the current varint or word
    uint64_t accumulator_ = 0;
    uint32_t fields_[6] = {};  // the record under construction
    uint32_t fieldCount_ = 0;
    uint32_t counts_[6] = {};  // symbols, functions, code words, literals, code page, total bytes
    uint32_t done_ = 0;        // records of the current phase
    uint64_t literalBytesLeft_ = 0;
    uint32_t literalLength_ = 0;
    core::Storage<uint8_t> literalBytes_{9};
};

}  // namespace script
