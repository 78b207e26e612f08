#pragma once
// Conversion of the script's number and string tokens into values, and the
// helpers on reals that the compiler and the run time share.
//
// A number beyond the range of a double converts to +infinity and never to
// NaN; whether a conversion produced a real is a flag of its own, not a NaN
// bit pattern.

#include <cstdint>

#include "core/WideString.h"

namespace script {

// The quiet NaN with bit pattern 0xFFF8000000000000.
double NotANumber();
bool IsNaN(double value);
// Positive or negative infinity.
bool IsInfinite(double value);

// 10^n: 1 for 0; for |n| >= 512 the square of 10^256 (+infinity) or of
// 10^-256 (0); otherwise the product over the set bits of |n| of the
// table 10^1, 10^2, ... 10^256 (or 0.1, 0.01, ... 1e-256).
double PowerOfTen(int32_t n);

// Digits in `base` (0 chooses: "0x"/"0X" -> 16 without the prefix, another
// text of two or more units starting with "0" -> 8 without it, else 10; 16
// given explicitly also drops a "0x" prefix). Up to 9 decimal, 10 octal, 7
// hexadecimal or 31 binary significant digits give `integer` with isReal
// false; longer texts give `real` (chunks from the least significant end,
// each times a running factor) with isReal true. False when a chunk holds a
// unit that is not a digit of the base.
bool ParseIntegerLiteral(const char16_t* text, uint32_t length, uint32_t base, int32_t& integer, double& real,
                         bool& isReal);

// A real token: integer part, "." fraction, "e"/"E" exponent with optional
// sign. False when a part does not convert, the exponent does not fit 32
// bits, or there is neither an integer part nor a fraction.
bool ParseRealLiteral(const char16_t* text, uint32_t length, double& real);

// The text between a string token's quotes with its escapes applied:
// backslash-n -> LF, backslash-r -> CR, a backslash before a quote or a
// backslash gives that unit; before any other unit the backslash is dropped
// and the unit kept (so backslash-t gives "t"); a final backslash is
// dropped. False only when memory runs out.
bool UnescapeScriptString(const core::WideString& text, core::WideString& out);

// The reverse: a backslash before each quote and backslash, backslash-r and
// backslash-n for CR and LF.
bool EscapeScriptString(const core::WideString& text, core::WideString& out);

}  // namespace script
