/*
 * Converts number and string tokens to values and back to escaped text. Integers are read in
 * chunks small enough for 31 bits, and a literal longer than one chunk is summed as a double.
 * ParseRealLiteral builds on that: it reads the whole part and the fraction as decimal integers,
 * scales them with PowerOfTen, and turns to ConvertDirectly only when the result is NaN. The
 * functions keep no state, and those that can fail report it by returning false.
 */
#include "script/ScriptLiterals.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace script {

namespace {

constexpr double kPowers[9] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
constexpr double kReciprocals[9] = {1e-1, 1e-2, 1e-4, 1e-8, 1e-16, 1e-32, 1e-64, 1e-128, 1e-256};

// Chunk size and the factor between chunks, by base.
bool ChunkOf(uint32_t base, uint32_t& digits, double& factor) {
    // The factor is the base raised to the digit count, for example 16^7 = 268435456, so the
    // largest chunk stays below 2^31 in each base.
    switch (base) {
        case 10: digits = 9; factor = 1000000000.0; return true;
        case 8: digits = 10; factor = 1073741824.0; return true;
        case 16: digits = 7; factor = 268435456.0; return true;
        case 2: digits = 31; factor = 2147483648.0; return true;
        default: return false;
    }
}

// At most a chunk's digits, which always fit 31 bits: digits 0-9, a-z and
// A-Z below the base, as WideString::ParseUnsigned reads them.
bool ParseChunk(const char16_t* text, uint32_t n, uint32_t base, int32_t& value) {
    if (n == 0) return false;
    uint32_t result = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        // 99 is above any base in use, so a unit that is no digit fails the same test as a digit
        // too large for the base.
        uint32_t digit = 99;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'z') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
        if (digit >= base) return false;
        result = result * base + digit;
    }
    value = int32_t(result);
    return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A decimal value that the direct computation turned into NaN (an infinite
// part times a zero power) is converted in one step instead: its first 40
// significant digits and its decimal exponent go to from_chars.
double ConvertDirectly(const char16_t* text, uint32_t length) {
    // The digits are stored behind "0." and the exponent moves the point back. For 0.00123e5 the
    // two zeros after the point make it -2, the digits give 0.123, and adding 5 leaves 0.123e3,
    // which is 123.
    char ascii[64] = "0.";
    uint32_t used = 2;
    int64_t exponent = 0;  // of the point after the digits kept so far
    bool seenPoint = false, significant = false;
    uint32_t i = 0;
    for (; i < length && text[i] != u'e' && text[i] != u'E'; ++i) {
        const char16_t c = text[i];
        if (c == u'.') {
            seenPoint = true;
            continue;
        }
        if (!significant && c == u'0') {
            if (seenPoint) --exponent;
            continue;
        }
        significant = true;
        if (!seenPoint) ++exponent;
        // Digits after the 40th are not stored, but those before the point have still raised the
        // exponent, so the magnitude stays right. The limit also leaves room in the buffer for the
        // exponent.
        if (used < 42) ascii[used++] = char(c);
    }
    if (!significant) return 0.0;
    int64_t given = 0;
    bool negative = false;
    if (i < length) {
        ++i;
        if (i < length && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
        // Stopping at a million keeps the sum from overflowing; such an exponent is far outside a
        // double's range unless the digit count offsets it.
        for (; i < length && given < 1000000; ++i) given = given * 10 + (text[i] - u'0');
    }
    exponent += negative ? -given : given;
    ascii[used] = 'e';
    const char* end = std::to_chars(ascii + used + 1, ascii + sizeof ascii, exponent).ptr;
    double value = 0;
    const auto result = std::from_chars(ascii, end, value);
    // from_chars leaves the value untouched when it is out of range, so the sign of the exponent
    // tells underflow from overflow.
    if (result.ec == std::errc::result_out_of_range) return exponent < 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return value;
}

}  // namespace

double NotANumber() { return std::bit_cast<double>(uint64_t{0xFFF8000000000000}); }

bool IsNaN(double value) { return value != value; }

bool IsInfinite(double value) { return value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity(); }

double PowerOfTen(int32_t n) {
    if (n == 0) return 1.0;
    const bool negative = n < 0;
    // Negating as unsigned also works for the smallest int32_t, whose magnitude has no signed
    // counterpart.
    const uint32_t magnitude = negative ? uint32_t(0) - uint32_t(n) : uint32_t(n);
    const double* table = negative ? kReciprocals : kPowers;
    if (magnitude >= 512) return table[8] * table[8];
    double result = 1.0;
    bool first = true;
    // Each set bit selects one table entry: n = 5 has bits 0 and 2 set and gives 1e1 * 1e4 = 1e5.
    for (uint32_t bit = 0; bit < 9; ++bit) {
        if (!(magnitude & (1u << bit))) continue;
        result = first ? table[bit] : result * table[bit];
        first = false;
    }
    return result;
}

bool ParseIntegerLiteral(const char16_t* text, uint32_t length, uint32_t base, int32_t& integer, double& real,
                         bool& isReal) {
    integer = 0;
    real = NotANumber();
    isReal = false;
    const bool hexPrefix = length >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
    if (base == 0) {
        if (hexPrefix) {
            base = 16;
            text += 2;
            length -= 2;
        } else if (length >= 2 && text[0] == u'0') {
            base = 8;
            ++text;
            --length;
        } else {
            base = 10;
        }
    } else if (base == 16 && hexPrefix) {
        text += 2;
        length -= 2;
    }
    uint32_t chunkDigits = 0;
    double factor = 0;
    if (!ChunkOf(base, chunkDigits, factor)) return false;
    // Leading zeros are dropped before the length is compared, so they cannot push a small number
    // into the real form.
    while (length > 0 && text[0] == u'0') {
        ++text;
        --length;
    }
    // Nothing is left of a text of zeros or of a bare "0x"; both give integer 0.
    if (length == 0) return true;
    if (length <= chunkDigits) return ParseChunk(text, length, base, integer);
    double sum = 0;
    double running = 1;
    uint32_t end = length;
    // Chunks are taken from the end. 12345678901 gives 345678901 * 1 first and then 12 *
    // 1000000000. Only the leading chunk may be shorter than the rest.
    while (end > 0) {
        const uint32_t n = end < chunkDigits ? end : chunkDigits;
        int32_t chunk = 0;
        if (!ParseChunk(text + end - n, n, base, chunk)) return false;
        // A zero chunk adds nothing, also once the factor has overflowed
        // (zero times infinity would make NaN).
        if (chunk != 0) sum += double(chunk) * running;
        running *= factor;
        end -= n;
    }
    real = sum;
    isReal = true;
    return true;
}

// Traced for 12.5e2: the whole part is 12, the fraction 5 is scaled by 0.1 to 0.5, and 12.5 times
// 100 gives 1250.
bool ParseRealLiteral(const char16_t* text, uint32_t length, double& real) {
    uint32_t i = 0;
    while (i < length && text[i] != u'.' && text[i] != u'e' && text[i] != u'E') ++i;
    const uint32_t integerEnd = i;
    double value = 0;
    if (integerEnd > 0) {
        int32_t whole = 0;
        double wholeReal = 0;
        bool wholeIsReal = false;
        // Base 10 is passed explicitly, so a leading zero in 010.5 does not select octal.
        if (!ParseIntegerLiteral(text, integerEnd, 10, whole, wholeReal, wholeIsReal)) return false;
        value = wholeIsReal ? wholeReal : double(whole);
    }
    uint32_t fractionDigits = 0;
    if (i < length && text[i] == u'.') {
        const uint32_t fractionStart = ++i;
        while (i < length && text[i] != u'e' && text[i] != u'E') ++i;
        fractionDigits = i - fractionStart;
        if (fractionDigits > 0) {
            // Digits beyond the 330th add less than the smallest double.
            const uint32_t used = fractionDigits < 330 ? fractionDigits : 330;
            int32_t whole = 0;
            double fractionReal = 0;
            bool fractionIsReal = false;
            if (!ParseIntegerLiteral(text + fractionStart, used, 10, whole, fractionReal, fractionIsReal))
                return false;
            // The digits left out of the value are still checked, so a bad unit far behind the
            // point fails the literal.
            for (uint32_t k = fractionStart + used; k < i; ++k) {
                if (!IsDigit(text[k])) return false;
            }
            const double fraction = fractionIsReal ? fractionReal : double(whole);
            if (fraction != 0) value += fraction * PowerOfTen(-int32_t(used));
        }
    }
    if (integerEnd == 0 && fractionDigits == 0) return false;
    if (i < length) {
        // text[i] is "e" or "E".
        core::WideString exponentText;
        if (!exponentText.Attach(text + i + 1, length - i - 1)) return false;
        if (exponentText.IsEmpty()) return false;
        const char16_t sign = exponentText.UnitAt(0);
        if (exponentText.Length() == 1 && (sign == u'+' || sign == u'-')) return false;
        for (uint32_t k = (sign == u'+' || sign == u'-') ? 1 : 0; k < exponentText.Length(); ++k) {
            if (!IsDigit(exponentText.UnitAt(k))) return false;
        }
        int32_t exponent = 0;
        if (!exponentText.ParseSigned(10, exponent)) return false;
        // Zero is left alone, because 0e400 would multiply zero by infinity and give NaN.
        if (value != 0) value *= PowerOfTen(exponent);
    }
    // A very long part can reach infinity and then meet a power that underflowed to zero. The
    // units were checked above, which ConvertDirectly relies on.
    if (IsNaN(value)) value = ConvertDirectly(text, length);
    real = value;
    return true;
}

bool UnescapeScriptString(const core::WideString& text, core::WideString& out) {
    const uint32_t n = text.Length();
    if (text.IndexOfChar('\\') == n) {
        core::WideString::Assign(text, out);
        return true;
    }
    core::WideString result;
    // Unescaping never lengthens the text, so this reservation covers the whole result.
    if (!result.Reserve(n)) return false;
    const char16_t* units = text.Data();
    for (uint32_t i = 0; i < n; ++i) {
        char16_t c = units[i];
        if (c == u'\\') {
            if (++i >= n) break;
            c = units[i];
            if (c == u'n') c = u'\n';
            else if (c == u'r') c = u'\r';
        }
        if (!result.AppendUnits(1, &c)) return false;
    }
    // The result is built apart and moved at the end, so running out of memory in the loop leaves
    // out as it was.
    out = std::move(result);
    return true;
}

bool EscapeScriptString(const core::WideString& text, core::WideString& out) {
    core::WideString result;
    if (!result.Reserve(text.Length())) return false;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        const char16_t c = text.UnitAt(i);
        // The pair starts as a backslash and the unit itself, which suits quotes and backslashes;
        // CR and LF replace the second unit by a letter.
        char16_t pair[2] = {u'\\', c};
        uint32_t n = 1;
        if (c == u'\'' || c == u'"' || c == u'\\') n = 2;
        else if (c == u'\r') pair[1] = u'r', n = 2;
        else if (c == u'\n') pair[1] = u'n', n = 2;
        if (!result.AppendUnits(n, n == 2 ? pair : &c)) return false;
    }
    out = std::move(result);
    return true;
}

}  // namespace script
