/*
 * Implements the objects that scripts use at run time for mathematics, text, dates, functions,
 * dynamic members and timers. A name or index is first resolved to a ScriptMemberReference, and
 * that reference then goes to Call, GetValue or SetValue, which act on its code. Values travel as
 * heap handles and failures as RuntimeError codes. A handle placed in a result belongs to the
 * caller, while dynamic objects and timers hold references of their own and release them on
 * replacement, removal or destruction. Creating or storing a value needs a heap attached first.
 */
#include "script/ScriptRuntimeObjects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/Random.h"
#include "script/DateArithmetic.h"
#include "script/ScriptCode.h"
#include "script/ScriptLiterals.h"

namespace script {
namespace {

bool Resolve(ScriptObject* self, int32_t code, ScriptMemberReference& reference) {
    // The index stays 0 because the objects using this helper tell their members apart by code
    // alone; the dynamic object fills in its references itself.
    reference = ScriptMemberReference{self, code, 0};
    return true;
}

int32_t Number(ScriptValueHeap& heap, const uint32_t* arguments, uint32_t count, uint32_t i, double& out,
               double missing = NotANumber()) {
    // Only an argument that was not passed takes the missing value. One that was passed goes
    // through the heap's conversion, whatever it holds.
    if (i >= count) {
        out = missing;
        return kRuntimeOk;
    }
    return heap.ToNumber(arguments[i], out);
}

// Turns the outcome of a heap allocation into a return code. The empty handle means that memory
// ran out, and it is stored in the result in that case too.
int32_t Answer(uint32_t handle, uint32_t& result) {
    result = handle;
    return handle == kEmptyHandle ? kRuntimeOutOfMemory : kRuntimeOk;
}

int32_t DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    // 99 lies above the largest radix, 36, so a single comparison ends a digit loop at any other
    // unit.
    return 99;
}

char16_t LowerUnit(char16_t c) {
    // Covers ASCII and the Latin-1 capitals, which lie 32 below their small letters: 0xC4 becomes
    // 0xE4. 0xD7 is the multiplication sign and is left out. Letters of other alphabets stay as
    // they are.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);
    return c;
}

char16_t UpperUnit(char16_t c) {
    // The reverse range leaves out 0xF7, the division sign. 0xDF and 0xFF also stay, as their
    // capitals are not 32 below them.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
    return c;
}

// An index argument clamped to 0..length (NaN counts as 0; negative counts
// from the end when `fromEnd`).
uint32_t Position(double value, uint32_t length, bool fromEnd) {
    // NaN has to go first: it would fail each comparison below and reach the integer cast.
    if (IsNaN(value)) return 0;
    value = std::trunc(value);
    // With length 10 and fromEnd, -3 becomes 7, while -12 becomes -2 and is raised to 0 by the
    // next line.
    if (value < 0) value = fromEnd ? value + length : 0;
    if (value < 0) return 0;
    // The comparison is made on doubles before the cast, so infinity gives the length and the cast
    // stays in range.
    return value > length ? length : uint32_t(value);
}

}  // namespace

// Reads the longest number at the start of the text and returns how many units it took. "12px"
// read as a real gives 12 and returns 2. When no number is found it returns 0 and the value stays
// NaN. Leading blanks are not skipped, so the caller has to do that.
uint32_t ScanNumberText(const char16_t* text, uint32_t length, bool real, uint32_t radix, double& value) {
    value = NotANumber();
    uint32_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (real) {
        bool digits = false;
        while (i < length && text[i] >= u'0' && text[i] <= u'9') {
            ++i;
            digits = true;
        }
        // The end marks how far the text forms a complete number. It stays 0 for ".5" until a
        // digit after the point is seen.
        uint32_t end = digits ? i : 0;
        if (i < length && text[i] == u'.') {
            uint32_t j = i + 1;
            while (j < length && text[j] >= u'0' && text[j] <= u'9') {
                ++j;
                digits = true;
            }
            if (digits) end = j;
            i = j;
        }
        if (!digits) return 0;
        if (end == i && i < length && (text[i] == u'e' || text[i] == u'E')) {
            uint32_t j = i + 1;
            if (j < length && (text[j] == u'+' || text[j] == u'-')) ++j;
            bool any = false;
            while (j < length && text[j] >= u'0' && text[j] <= u'9') {
                ++j;
                any = true;
            }
            // An exponent counts only when it has a digit: "2e3x" takes three units and gives
            // 2000, while "3e+x" takes one unit and gives 3.
            if (any) end = j;
        }
        // The prefix is plain decimal text: the C library rounds it correctly.
        std::string ascii;
        // The scan let through only a sign, digits, a point and an exponent mark, so narrowing
        // each unit to char loses nothing.
        for (uint32_t k = 0; k < end; ++k) ascii.push_back(static_cast<char>(text[k]));
        value = std::strtod(ascii.c_str(), nullptr);
        return end;
    }
    if (radix == 0) {
        if (i + 1 < length && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            radix = 16;
            i += 2;
        } else if (i + 1 < length && text[i] == u'0') {
            // The leading zero is not skipped but read as an octal digit. "08" therefore gives 0
            // and takes one unit, since 8 is no octal digit.
            radix = 8;
        } else {
            radix = 10;
        }
    } else if (radix == 16 && i + 1 < length && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
    }
    if (radix < 2 || radix > 36) return 0;
    double v = 0;
    const uint32_t start = i;
    while (i < length && DigitValue(text[i]) < int32_t(radix)) v = v * radix + DigitValue(text[i++]);
    // Without a digit after the sign or prefix, as in a bare "0x", nothing counts as read.
    if (i == start) return 0;
    value = negative ? -v : v;
    return i;
}

// --- Math -----------------------------------------------------------------

int32_t ScriptMathObject::ResolveMember(const ScriptName& name, ScriptMemberReference& reference) {
    const int32_t c = name.code;
    // Codes 168-185 and 247-250 are functions for Call; 270-277 are constants for GetValue.
    if ((c >= 168 && c <= 185) || (c >= 247 && c <= 250) || (c >= 270 && c <= 277)) {
        Resolve(this, c, reference);
        return kRuntimeOk;
    }
    return kRuntimeMemberUnknown;
}

int32_t ScriptMathObject::GetValue(const ScriptMemberReference& reference, uint32_t& value) {
    // The order follows codes 270 to 277, so code 272 picks entry 2, the natural logarithm of 2.
    static const double kConstants[8] = {M_E, M_LN10, M_LN2, M_LOG10E, M_LOG2E, M_PI, M_SQRT1_2, M_SQRT2};
    if (reference.code < 270 || reference.code > 277) return kRuntimeCannotGet;
    if (!heap_) return kRuntimeHeapInvalid;
    return Answer(heap_->NewNumber(kConstants[reference.code - 270]), value);
}

int32_t ScriptMathObject::Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                               uint32_t& result) {
    result = kEmptyHandle;
    if (!heap_) return kRuntimeHeapInvalid;
    ScriptValueHeap& heap = *heap_;
    const int32_t c = reference.code;
    double x = 0, y = 0, r = 0;
    if (c >= 168 && c <= 180) {
        // These thirteen functions share one shape: exactly one argument, converted before the
        // switch, and a number as the answer.
        if (count != 1) return kRuntimeParameterCount;
        if (int32_t rc = heap.ToNumber(arguments[0], x)) return rc;
        switch (c) {
        case 168: r = std::fabs(x); break;
        case 169: r = std::acos(x); break;
        case 170: r = std::asin(x); break;
        case 171: r = std::atan(x); break;
        case 172: r = std::ceil(x); break;
        case 173: r = std::cos(x); break;
        case 174: r = std::exp(x); break;
        case 175: r = std::floor(x); break;
        case 176: r = std::log(x); break;
        // Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round
        // would give -3.
        case 177: r = std::floor(x + 0.5); break;
        case 178: r = std::sin(x); break;
        case 179: r = std::sqrt(x); break;
        default: r = std::tan(x); break;
        }
        return Answer(heap.NewNumber(r), result);
    }
    switch (c) {
    case 181:
    case 183: {
        // The start value loses against any number. A call without arguments therefore answers
        // minus infinity for 181 and plus infinity for 183.
        r = c == 181 ? -INFINITY : INFINITY;
        for (uint32_t i = 0; i < count; ++i) {
            if (int32_t rc = heap.ToNumber(arguments[i], x)) return rc;
            // fmax and fmin would ignore a NaN, so it is tested here and then kept to the end. The
            // loop still converts the remaining arguments, and a failing conversion ends the call.
            if (IsNaN(x)) r = NotANumber();
            else if (!IsNaN(r)) r = c == 181 ? std::fmax(r, x) : std::fmin(r, x);
        }
        return Answer(heap.NewNumber(r), result);
    }
    case 182:
    case 184:
        if (count != 2) return kRuntimeParameterCount;
        if (int32_t rc = heap.ToNumber(arguments[0], x)) return rc;
        if (int32_t rc = heap.ToNumber(arguments[1], y)) return rc;
        return Answer(heap.NewNumber(c == 182 ? std::atan2(x, y) : std::pow(x, y)), result);
    case 185:
        // Dividing a 32-bit value by 2^32 gives a number from 0 up to, but not including, 1.
        // Arguments are ignored.
        return Answer(heap.NewNumber(core::Random32() / 4294967296.0), result);
    case 247:
    case 248: {
        // 247 reads an integer and accepts a radix as second argument; 248 reads a real and takes
        // the text alone.
        if (count < 1 || count > (c == 247 ? 2u : 1u)) return kRuntimeParameterCount;
        core::WideString text;
        if (int32_t rc = heap.ToString(arguments[0], text)) return rc;
        // Zero remains when no radix is passed and lets ScanNumberText choose it from the prefix.
        double radix = 0;
        if (count == 2)
            if (int32_t rc = heap.ToNumber(arguments[1], radix)) return rc;
        uint32_t start = 0;
        while (start < text.Length() && (text.UnitAt(start) == u' ' || text.UnitAt(start) == u'\t')) ++start;
        // 1 marks a radix that cannot be used. The scan is then skipped and the answer is NaN
        // instead of an error.
        const uint32_t r32 = IsNaN(radix) || radix < 0 || radix > 36 ? 1 : uint32_t(radix);
        double value = NotANumber();
        if (r32 != 1 && start < text.Length())
            ScanNumberText(text.Data() + start, text.Length() - start, c == 248, r32, value);
        return Answer(heap.NewNumber(value), result);
    }
    case 249:
    case 250:
        if (count != 1) return kRuntimeParameterCount;
        if (int32_t rc = heap.ToNumber(arguments[0], x)) return rc;
        // 249 tests for NaN. 250 tests for a finite number, so infinities and NaN both answer
        // false.
        return Answer(heap.NewBoolean(c == 249 ? IsNaN(x) : std::isfinite(x)), result);
    default:
        return kRuntimeInvalidType;
    }
}

// --- String ---------------------------------------------------------------

int32_t ScriptStringObject::ResolveMember(const ScriptName& name, ScriptMemberReference& reference) {
    const int32_t c = name.code;
    // One class serves two roles. The constructor object offers 197 and the call itself; a string
    // made by it offers the text functions and 283, its length, which GetValue reads.
    const bool known = constructor_ ? (c == 197 || c == kMemberCall)
                                    : ((c >= 186 && c <= 196) || c == 114 || c == 283);
    if (!known) return kRuntimeMemberUnknown;
    Resolve(this, c, reference);
    return kRuntimeOk;
}

int32_t ScriptStringObject::GetValue(const ScriptMemberReference& reference, uint32_t& value) {
    if (!heap_) return kRuntimeHeapInvalid;
    if (constructor_) return kRuntimeCannotGet;
    if (reference.code == 283) return Answer(heap_->NewNumber(text_.Length()), value);
    if (reference.code == -1) return Answer(heap_->NewString(text_), value);  // the object itself
    return kRuntimeCannotGet;
}

int32_t ScriptStringObject::Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                                 uint32_t& result) {
    result = kEmptyHandle;
    if (!heap_) return kRuntimeHeapInvalid;
    ScriptValueHeap& heap = *heap_;
    const int32_t c = reference.code;
    const uint32_t n = text_.Length();
    core::WideString out;
    double a = 0, b = 0;
    if (constructor_) {
        if (c == 197) {
            for (uint32_t i = 0; i < count; ++i) {
                if (int32_t rc = heap.ToNumber(arguments[i], a)) return rc;
                // The number is reduced modulo 65536 to one unit: 65601 gives 65, the letter A,
                // and -1 wraps to 0xFFFF. NaN and infinity have no remainder and give unit 0.
                const char16_t unit = char16_t(IsNaN(a) || std::isinf(a) ? 0 : uint32_t(int64_t(std::fmod(a, 65536.0))));
                if (!out.AppendUnits(1, &unit)) return kRuntimeOutOfMemory;
            }
            return Answer(heap.NewString(out), result);
        }
        if (c == kMemberCall) {
            if (count > 1) return kRuntimeParameterCount;
            if (count == 1)
                if (int32_t rc = heap.ToString(arguments[0], out)) return rc;
            // Once NewObject has given a handle the heap owns the object. Without a handle it is
            // still ours and has to be deleted here. A call without arguments wraps an empty text.
            auto* made = new ScriptStringObject(out);
            const uint32_t handle = heap.NewObject(made);
            if (handle == kEmptyHandle) delete made;
            return Answer(handle, result);
        }
        return kRuntimeInvalidType;
    }
    // The helper does not check the index, so each case has to test the argument count before
    // using it.
    auto text = [&](uint32_t i, core::WideString& s) { return heap.ToString(arguments[i], s); };
    switch (c) {
    case 186: return Answer(heap.NewString(text_), result);
    case 187:
    case 188: {
        if (int32_t rc = Number(heap, arguments, count, 0, a, 0)) return rc;
        // An index outside the text is no error: 188 then answers NaN and 187 an empty string. A
        // missing index means 0.
        const bool inside = !IsNaN(a) && a >= 0 && a < n;
        if (c == 188) return Answer(heap.NewNumber(inside ? text_.UnitAt(uint32_t(a)) : NotANumber()), result);
        if (inside) core::WideString::Substring(text_, out, uint32_t(a), 1);
        return Answer(heap.NewString(out), result);
    }
    case 189:
    case 190: {
        if (count < 1 || count > 2) return kRuntimeParameterCount;
        core::WideString needle;
        if (int32_t rc = text(0, needle)) return rc;
        // The default start depends on the direction: the front for 189, and infinity, which
        // Position clamps to the text's length, for 190.
        if (int32_t rc = Number(heap, arguments, count, 1, a, c == 189 ? 0 : INFINITY)) return rc;
        const uint32_t m = needle.Length();
        double found = -1;
        // A needle longer than the text cannot match. The test also keeps n - m below from
        // wrapping around, as both are unsigned.
        if (m <= n) {
            if (c == 189) {
                for (uint32_t i = Position(a, n, false); i + m <= n && found < 0; ++i)
                    if (m == 0 || core::WideString::CompareUnits(text_.Data() + i, m, needle, false) == 0) found = i;
            } else {
                // A match cannot start after n - m. Searching "banana" backwards for "na" starts
                // at 6 - 2 = 4 and succeeds there at once. NaN counts as no limit, so the search
                // starts at the end.
                const uint32_t last = std::min(Position(IsNaN(a) ? INFINITY : a, n, false), n - m);
                // The index is signed and wide so that it can step below 0 and end the loop.
                for (int64_t i = last; i >= 0 && found < 0; --i)
                    if (m == 0 || core::WideString::CompareUnits(text_.Data() + i, m, needle, false) == 0) found = double(i);
            }
        }
        return Answer(heap.NewNumber(found), result);
    }
    case 191:
    case 193: {
        if (count < 1 || count > 2) return kRuntimeParameterCount;
        if (int32_t rc = Number(heap, arguments, count, 0, a)) return rc;
        // A missing end means the end of the text.
        if (int32_t rc = Number(heap, arguments, count, 1, b, n)) return rc;
        // Only 191 counts negative positions from the end: on "abcdef", -3 and -1 become 3 and 5
        // and give "de". 193 clamps them to 0.
        uint32_t from = Position(a, n, c == 191), to = Position(b, n, c == 191);
        // 193 accepts its bounds in either order, so 4 and 1 select the same units as 1 and 4. For
        // 191 a reversed pair gives an empty string.
        if (c == 193 && from > to) std::swap(from, to);
        if (to > from) core::WideString::Substring(text_, out, from, to - from);
        return Answer(heap.NewString(out), result);
    }
    case 192: {
        if (count != 1) return kRuntimeParameterCount;
        core::WideString separator;
        if (int32_t rc = text(0, separator)) return rc;
        auto* parts = new ScriptDynamicObject();
        // From here on the array is held through its handle, so the error paths below release the
        // handle and do not delete the object.
        const uint32_t array = heap.NewObject(parts);
        if (array == kEmptyHandle) {
            delete parts;
            return kRuntimeOutOfMemory;
        }
        int32_t index = 0;
        uint32_t start = 0;
        auto add = [&](uint32_t from, uint32_t units) {
            core::WideString piece;
            if (units) core::WideString::Substring(text_, piece, from, units);
            ScriptMemberReference ref;
            parts->ResolveIndex(index++, ref);
            const uint32_t value = heap.NewString(piece);
            const int32_t rc = parts->SetValue(ref, value);
            // SetValue took a reference of its own, so the one from NewString is given back
            // whether or not the store succeeded.
            heap.Release(value);
            return rc;
        };
        const uint32_t m = separator.Length();
        // Splitting "a,b," at "," adds "a" and "b" in this loop and leaves start at 4. The call
        // after it adds the remaining empty piece, which makes three.
        for (uint32_t i = 0; m > 0 && i + m <= n;) {
            if (core::WideString::CompareUnits(text_.Data() + i, m, separator, false) == 0) {
                if (int32_t rc = add(start, i - start)) return heap.Release(array), rc;
                // The search continues behind the separator, so matches never overlap.
                i += m;
                start = i;
            } else {
                ++i;
            }
        }
        // An empty separator gives one piece for each unit, and none for an empty text. With any
        // other separator an empty text still gives one empty piece.
        if (m == 0) {
            for (uint32_t i = 0; i < n; ++i)
                if (int32_t rc = add(i, 1)) return heap.Release(array), rc;
        } else if (int32_t rc = add(start, n - start)) {
            return heap.Release(array), rc;
        }
        return Answer(array, result);
    }
    case 194:
    case 195:
    case 196: {
        out = text_;
        char16_t* units = n ? out.GetBuffer(n) : nullptr;
        // A null buffer is a failure only when there are units to write; an empty text never asks
        // for one.
        if (n && !units) return kRuntimeOutOfMemory;
        // 196 gives capitals, 194 and 195 small letters. Each unit maps to one unit, so the length
        // does not change.
        for (uint32_t i = 0; i < n; ++i) units[i] = c == 196 ? UpperUnit(units[i]) : LowerUnit(units[i]);
        return Answer(heap.NewString(out), result);
    }
    case 114: {
        if (count != 2) return kRuntimeParameterCount;
        core::WideString from, to;
        if (int32_t rc = text(0, from)) return rc;
        if (int32_t rc = text(1, to)) return rc;
        // Only the first match is replaced: "a-b-c" with "-" and "+" gives "a+b-c". An empty
        // search text, or one that does not occur, returns the text unchanged.
        const uint32_t at = text_.Find(0, from);
        if (at >= n || from.IsEmpty()) {
            out = text_;
        } else if (!out.AppendRange(at, text_, 0) || !out.Append(to) ||
                   !out.AppendRange(n - at - from.Length(), text_, at + from.Length())) {
            return kRuntimeOutOfMemory;
        }
        return Answer(heap.NewString(out), result);
    }
    default:
        return kRuntimeInvalidType;
    }
}

// --- Date -----------------------------------------------------------------

namespace {

// One row for each text form of a date: the member code, whether it is in UTC, which of the two
// parts it shows, and the style handed to DateToString.
struct ToStringForm {
    int32_t code;
    bool utc, date, time;
    int32_t style;
};
// 186 is also a code of the string object. Codes stand for names, and the object that resolved the
// name decides what it does.
constexpr ToStringForm kToStringForms[] = {
    {186, false, true, true, 0}, {199, true, true, true, 1},  {203, false, false, true, 0},
    {200, false, true, false, 0}, {201, false, true, true, 2}, {202, false, true, false, 2},
    {204, false, false, true, 2},
};

// Date fields from arguments: year, month, date (1), hours, minutes,
// seconds, milliseconds; at least two.
int32_t FieldsTime(ScriptValueHeap& heap, const uint32_t* arguments, uint32_t count, bool utc, double& t) {
    if (count < 2 || count > 7) return kRuntimeParameterCount;
    // Fields that are not passed take these values; the day of the month starts at 1, the others
    // at 0.
    double v[7] = {0, 0, 1, 0, 0, 0, 0};
    for (uint32_t i = 0; i < count; ++i)
        if (int32_t rc = heap.ToNumber(arguments[i], v[i])) return rc;
    t = 0;
    // All seven pointers are given, defaults included, whereas the setters in Call pass null for a
    // field they were not given.
    MakeTimeValue(t, utc, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    return kRuntimeOk;
}

}  // namespace

int32_t ScriptDateObject::ResolveMember(const ScriptName& name, ScriptMemberReference& reference) {
    const int32_t c = name.code;
    // As with strings, one class serves as constructor and as value: the constructor offers 242,
    // 243 and the call itself, a date the codes that read or change its time.
    const bool known = constructor_ ? (c == 242 || c == 243 || c == kMemberCall)
                                    : (c == 186 || (c >= 199 && c <= 204) || (c >= 206 && c <= 223) ||
                                       (c >= 226 && c <= 240) || c == 244);
    if (!known) return kRuntimeMemberUnknown;
    Resolve(this, c, reference);
    return kRuntimeOk;
}

// The reference is not looked at: reading a date in any way gives its time value as a number.
int32_t ScriptDateObject::GetValue(const ScriptMemberReference&, uint32_t& value) {
    if (!heap_) return kRuntimeHeapInvalid;
    if (constructor_) return kRuntimeCannotGet;
    return Answer(heap_->NewNumber(time_), value);
}

int32_t ScriptDateObject::Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                               uint32_t& result) {
    result = kEmptyHandle;
    if (!heap_) return kRuntimeHeapInvalid;
    ScriptValueHeap& heap = *heap_;
    const int32_t c = reference.code;
    double t = 0;
    if (constructor_) {
        if (c == 242) {
            if (count != 1) return kRuntimeParameterCount;
            core::WideString text;
            if (int32_t rc = heap.ToString(arguments[0], text)) return rc;
            // Text that is empty or cannot be parsed gives NaN as the time, not a run-time error.
            if (text.IsEmpty() || !ParseDate(text.Data(), text.Length(), t)) t = NotANumber();
            return Answer(heap.NewNumber(t), result);
        }
        if (c == 243) {
            // 243 reads the fields as UTC and answers a plain number. The call with several
            // arguments further down reads them as local time and makes a date object.
            if (int32_t rc = FieldsTime(heap, arguments, count, true, t)) return rc;
            return Answer(heap.NewNumber(t), result);
        }
        if (c != kMemberCall) return kRuntimeInvalidType;
        if (count == 0) {
            t = GetCurrentTimeValue();
        } else if (count == 1) {
            const ScriptValue* v = heap.Get(arguments[0]);
            // A string is parsed as a date. Any other value is converted to a number and taken as
            // the time itself, limited by TimeClip.
            if (v && HandleType(arguments[0]) == kValueString) {
                if (v->text.IsEmpty() || !ParseDate(v->text.Data(), v->text.Length(), t)) t = NotANumber();
            } else {
                if (int32_t rc = heap.ToNumber(arguments[0], t)) return rc;
                t = TimeClip(t);
            }
        } else if (int32_t rc = FieldsTime(heap, arguments, count, false, t)) {
            return rc;
        }
        auto* date = new ScriptDateObject(t);
        const uint32_t handle = heap.NewObject(date);
        // NewObject took no ownership if it gave no handle, so the date is deleted here.
        if (handle == kEmptyHandle) delete date;
        return Answer(handle, result);
    }
    // Codes without a row in the table fall through to the numeric members below.
    for (const ToStringForm& form : kToStringForms) {
        if (form.code != c) continue;
        core::WideString text;
        if (!DateToString(text, time_, form.utc, form.date, form.time, form.style)) return kRuntimeOutOfMemory;
        return Answer(heap.NewString(text), result);
    }
    if (c == 206 || c == 244) return Answer(heap.NewNumber(time_), result);
    if (c >= 207 && c <= 222) {
        // Two groups of eight: 207-214 read local time and 215-222 the same fields in UTC.
        const bool utc = c >= 215;
        int32_t f[8];
        // The pointers are placed so that f is ordered by member code. Code 217 gives (217 - 207)
        // % 8 = 2, the same field as 209. A time that cannot be split answers NaN.
        if (!SplitTimeValue(time_, &f[6], &f[5], utc, &f[0], &f[1], &f[2], &f[7], &f[3], &f[4]))
            return Answer(heap.NewNumber(NotANumber()), result);
        return Answer(heap.NewNumber(f[(c - 207) % 8]), result);
    }
    if (c == 223) {
        const double local = ConvertLocalTime(true, time_);
        // The offset is the time minus its local form, in minutes, so a zone whose local time is
        // 3,600,000 ms ahead gives -60.
        return Answer(heap.NewNumber(IsNaN(local) ? NotANumber() : (time_ - local) / kMsPerMinute), result);
    }
    if (c == 226) {
        if (count != 1) return kRuntimeParameterCount;
        if (int32_t rc = heap.ToNumber(arguments[0], t)) return rc;
        // The date itself changes here, and the answer is the value after clipping, which may
        // differ from the argument.
        time_ = TimeClip(t);
        return Answer(heap.NewNumber(time_), result);
    }
    if (c >= 227 && c <= 240) {
        // The first field each setter sets and how many it may take.
        static const int32_t kFirst[7] = {0, 1, 2, 3, 4, 5, 6};
        // A first field plus its limit never exceeds 7, so the writes to v and given below stay
        // inside their arrays. The hours, field 3, may bring up to four values and so reach field
        // 6.
        static const uint32_t kMost[7] = {3, 2, 1, 4, 3, 2, 1};
        const bool utc = c >= 234;
        // 227-233 set local fields and 234-240 the same ones in UTC: 237 gives (237 - 227) % 7 =
        // 3, the hours.
        const int32_t which = (c - 227) % 7;
        if (count < 1 || count > kMost[which]) return kRuntimeParameterCount;
        double v[7];
        // A null entry marks a field that the script did not pass.
        const double* given[7] = {};
        for (uint32_t i = 0; i < count; ++i) {
            // All arguments are converted before time_ is touched, so a failing conversion leaves
            // the date as it was.
            if (int32_t rc = heap.ToNumber(arguments[i], v[kFirst[which] + i])) return rc;
            given[kFirst[which] + i] = &v[kFirst[which] + i];
        }
        // Setting the year of an invalid date starts from the value 0.
        if (which == 0 && IsNaN(time_)) time_ = utc ? 0 : ConvertLocalTime(false, 0);
        MakeTimeValue(time_, utc, given[0], given[1], given[2], given[3], given[4], given[5], given[6]);
        return Answer(heap.NewNumber(time_), result);
    }
    return kRuntimeInvalidType;
}

// --- Function -------------------------------------------------------------

ScriptFunctionObject::ScriptFunctionObject(ScriptCode* code, int32_t function) : code_(code), function_(function) {
    // Function objects share one ScriptCode by counting references: each adds one here and takes
    // it back in the destructor, and the last to go deletes the code. A null code is allowed and
    // not counted.
    if (code_) ++code_->references;
}

ScriptFunctionObject::~ScriptFunctionObject() {
    if (code_ && --code_->references <= 0) delete code_;
}

int32_t ScriptFunctionObject::ResolveMember(const ScriptName& name, ScriptMemberReference& reference) {
    // A function has no named members; calling it is the one thing that resolves.
    if (name.code != kMemberCall) return kRuntimeMemberUnknown;
    Resolve(this, kMemberCall, reference);
    return kRuntimeOk;
}

int32_t ScriptFunctionObject::Call(const ScriptMemberReference&, const uint32_t*, uint32_t, uint32_t& result) {
    result = kEmptyHandle;
    (void)function_;
    return kRuntimeNotImplemented;
}

// --- Dynamic --------------------------------------------------------------

namespace {
// Marks a reference to an indexed entry. Named members use -1, so the two kinds of index cannot be
// confused.
constexpr int32_t kIndexedMember = -2;
// Indexes run from 0 to 16777215.
constexpr int32_t kMaxDynamicIndex = 1 << 24;
}  // namespace

ScriptDynamicObject::~ScriptDynamicObject() {
    if (!heap_) return;
    ScriptValueHeap* heap = heap_;
    std::vector<uint32_t> values;
    // The handles are moved out of the object before any is released, because a release can
    // destroy further objects and should not find these still listed.
    values.swap(values_);
    for (auto& entry : indexed_) values.push_back(entry.second);
    indexed_.clear();
    for (uint32_t v : values) heap->Release(v);
}

// A name that is not found is added with the value undefined, so merely resolving it for reading
// creates the member. names_ and values_ grow together and do not shrink while the object lives,
// which keeps the index in an earlier reference valid.
int32_t ScriptDynamicObject::ResolveMember(const ScriptName& name, ScriptMemberReference& reference) {
    for (size_t i = 0; i < names_.size(); ++i) {
        if (core::WideString::CompareUnits(names_[i].Data(), names_[i].Length(), name.text, false) == 0 &&
            names_[i].Length() == name.text.Length()) {
            reference = ScriptMemberReference{this, -1, int32_t(i)};
            return kRuntimeOk;
        }
    }
    names_.push_back(name.text);
    values_.push_back(kUndefinedHandle);
    reference = ScriptMemberReference{this, -1, int32_t(names_.size() - 1)};
    return kRuntimeOk;
}

int32_t ScriptDynamicObject::ResolveIndex(int32_t index, ScriptMemberReference& reference) {
    if (index < 0 || index >= kMaxDynamicIndex) return kRuntimeMemberUnknown;
    // Resolving an index adds nothing, unlike a name. The entry appears when SetValue first stores
    // to it.
    reference = ScriptMemberReference{this, kIndexedMember, index};
    return kRuntimeOk;
}

int32_t ScriptDynamicObject::SetValue(const ScriptMemberReference& reference, uint32_t value) {
    if (!heap_) return kRuntimeHeapInvalid;
    uint32_t* slot = nullptr;
    if (reference.code == kIndexedMember) {
        auto found = indexed_.find(reference.index);
        // A new entry starts as undefined, so the code below has an old handle to release in every
        // case.
        if (found == indexed_.end()) found = indexed_.emplace(reference.index, kUndefinedHandle).first;
        slot = &found->second;
    } else if (reference.code == -1 && reference.index >= 0 && size_t(reference.index) < values_.size()) {
        slot = &values_[size_t(reference.index)];
    } else {
        return kRuntimeCannotSet;
    }
    // The new value is counted before the old one is released. If both are the same handle and
    // this slot holds its last reference, the other order would free the value while storing it.
    heap_->AddRef(value);
    const uint32_t old = *slot;
    *slot = value;
    heap_->Release(old);
    return kRuntimeOk;
}

int32_t ScriptDynamicObject::GetValue(const ScriptMemberReference& reference, uint32_t& value) {
    value = kEmptyHandle;
    if (!heap_) return kRuntimeHeapInvalid;
    // An index never stored reads as undefined and is not added by the reading.
    uint32_t held = kUndefinedHandle;
    if (reference.code == kIndexedMember) {
        const auto found = indexed_.find(reference.index);
        if (found != indexed_.end()) held = found->second;
    } else if (reference.code == -1 && reference.index >= 0 && size_t(reference.index) < values_.size()) {
        held = values_[size_t(reference.index)];
    } else {
        return kRuntimeCannotGet;
    }
    // The caller receives a reference of its own and has to release it; the member keeps the one
    // it holds.
    heap_->AddRef(held);
    value = held;
    return kRuntimeOk;
}

// --- Timers ---------------------------------------------------------------

ScriptTimerObject::~ScriptTimerObject() {
    while (!timers_.empty()) Remove(timers_.size() - 1);
}

void ScriptTimerObject::Remove(size_t i) {
    // The entry is copied because erasing destroys it. It leaves the list before the timer stops
    // and its code is released, so anything those calls set off no longer finds it.
    const Timer timer = timers_[i];
    timers_.erase(timers_.begin() + std::ptrdiff_t(i));
    host_.StopTimer(timer.id);
    if (heap_) heap_->Release(timer.code);
}

int32_t ScriptTimerObject::ResolveMember(const ScriptName& name, ScriptMemberReference& reference) {
    if (name.code < 254 || name.code > 257) return kRuntimeMemberUnknown;
    Resolve(this, name.code, reference);
    return kRuntimeOk;
}

int32_t ScriptTimerObject::Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                                uint32_t& result) {
    result = kEmptyHandle;
    if (!heap_) return kRuntimeHeapInvalid;
    ScriptValueHeap& heap = *heap_;
    const int32_t c = reference.code;
    if (c == 254 || c == 256) {
        if (count != 2) return kRuntimeParameterCount;
        double delay = 0;
        if (int32_t rc = heap.ToNumber(arguments[1], delay)) return rc;
        if (!heap.Get(arguments[0])) return kRuntimeInvalidType;
        // The delay is brought into the range of 32 bits before the cast: NaN and negative values
        // give 0, larger ones the maximum.
        const uint32_t ms = IsNaN(delay) || delay < 0 ? 0 : delay > 4294967295.0 ? 0xFFFFFFFFu : uint32_t(delay);
        const uint32_t id = nextId_++;
        // The host timer starts before the code is referenced or an entry made, so a refusal
        // leaves nothing to undo except a used number.
        if (!host_.StartTimer(id, ms)) return kRuntimeNoResources;
        heap.AddRef(arguments[0]);
        // The list keeps its own reference to the code until Remove gives it back. The flag is
        // true for 254, whose timer runs once, and false for 256, which repeats.
        timers_.push_back(Timer{id, c == 254, ms, arguments[0]});
        return Answer(heap.NewNumber(id), result);
    }
    if (c == 255 || c == 257) {
        if (count != 1) return kRuntimeParameterCount;
        double id = 0;
        if (int32_t rc = heap.ToNumber(arguments[0], id)) return rc;
        for (size_t i = 0; i < timers_.size(); ++i) {
            // The id is compared as a double, so 3.5 matches no timer. Either code clears both
            // kinds, and an id that is not found is no error.
            if (timers_[i].id == id) {
                Remove(i);
                break;
            }
        }
        return kRuntimeOk;
    }
    return kRuntimeInvalidType;
}

int32_t ScriptTimerObject::OnTimer(uint32_t id) {
    for (size_t i = 0; i < timers_.size(); ++i) {
        if (timers_[i].id != id) continue;
        const int32_t rc = runner_.RunTimerCode(timers_[i].code);
        // The code may have cleared timers: find the entry again.
        for (size_t j = 0; j < timers_.size(); ++j) {
            if (timers_[j].id == id) {
                // A timer that runs once goes after its run, and a repeating one goes when its
                // code fails, so a failing script is not run again.
                if (timers_[j].once || rc != kRuntimeOk) Remove(j);
                break;
            }
        }
        return rc;
    }
    // An id no longer in the list, such as that of a timer cleared earlier, is ignored.
    return kRuntimeOk;
}

}  // namespace script
