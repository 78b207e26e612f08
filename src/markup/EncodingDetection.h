#pragma once
// Settling the code page of markup text before it is parsed: from a
// byte-order mark (already read by the file loader), the XML declaration,
// an HTML meta charset, an ASP-style "Codepage=" directive, or the system's
// ANSI code page. A code page found is applied as a label: the bytes stay
// as they are and are read in that code page from then on.
//
// The charset steps answer 0 (applied, or nothing to do), 11 (no charset
// name found) or 12 (a name or number the charset table does not hold);
// the same numbers are the warnings the parse reports at its end.

#include <cstdint>

#include "core/String.h"

namespace markup {

class XmlParser;

constexpr int32_t kCharsetApplied = 0;
constexpr int32_t kCharsetMissing = 11;
constexpr int32_t kCharsetUnsupported = 12;

// The system's ANSI code page: the last fallback of detection.
constexpr int32_t kAnsiCodePage = 1252;

// What DetectTextEncoding is told about the text's origin.
constexpr int32_t kSourceAnsiText = 1;  // plain text: the ANSI code page
constexpr int32_t kSourceAspPage = 2;   // a page that may begin with "<%@ ... Codepage=..."
// Any other value: markup, settled by its declaration or meta charset.

// Whether the bytes of a text that names no encoding and has no byte-order
// mark hold UTF-8: some are not ASCII and all of them form UTF-8 in its
// shortest form (encoded surrogates, which older files write, pass).
// Text in the system's code page practically never does, so such a text
// is read as UTF-8 rather than in the system's code page. The label is not
// looked at.
bool HoldsUndeclaredUtf8(const core::String& text);

// The text takes the code page of the charset table's row with that name
// (the name's range; ASCII case ignored).
int32_t ApplyCharsetName(core::String& text, const core::String& name);
// The text takes the number when a row of the table has that code page.
int32_t ApplyCodePageNumber(int32_t number, core::String& text);

// The charset step of the prolog scan (mode 4): the "encoding" of the first
// directive of the document. UTF-8 and UTF-16 texts are left alone.
int32_t XmlDeclarationEncoding(XmlParser& document, core::String& text);
// The charset step of the template head scan (mode 5): the "encoding"
// attribute of the first "xsl:" element read, which is where that scan
// stops.
int32_t XslStylesheetEncoding(XmlParser& document, core::String& text);

// Settles a text whose code page is unset (-1) or raw bytes (20105); other
// code pages stay. The text is rewound before and after. Answers 0 when a
// step settled the text (or there was nothing to settle); otherwise 12 when
// a name or number was not in the table, else 11, and the text takes the
// ANSI code page. A text whose status records an error is left alone.
int32_t DetectTextEncoding(int32_t sourceType, core::String& text);

}  // namespace markup
