#pragma once
// Text transforms between a String and its escaped forms: backslash escapes
// for script strings, XML's escapes and CDATA sections, numeric and named
// character references, URL percent-escapes, CSS escapes, Windows-1252 text
// with references for what the code page lacks, and ligature expansion.
//
// Every transform reads the source's range and fills `result` with a whole
// new text in the source's encoding (ToCp1252WithReferences excepted). The
// source is read character by character up to its end or a NUL character;
// the result is only built from the first character that changes, and is a
// copy of the source when nothing changed or building it failed. Source and
// result may be the same String. Unless said otherwise the answer is true
// when the result recorded no error.
//
// A reference or escape never puts a NUL or a lone surrogate into the text:
// the value 0, a surrogate and anything above U+10FFFF decode to U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

class String;

// Tab, LF, CR, '"', '\'' and '\\' become "\t", "\n", "\r", "\"", "\'", "\\".
bool EscapeWithBackslashes(const String& source, String& result);

// Writes the ligature characters (U+FB01 and the like) as their letters, and
// so too the references to them (&#xFB01;, &#64257;); every other reference
// is kept as written.
bool DecodeNumericReferences(const String& source, String& result);

// The text in Windows-1252 (kind 1, code page 1252); a character the code
// page lacks becomes a decimal reference (&#20013;, &#128512;). True when
// any reference was written.
bool ToCp1252WithReferences(const String& source, String& result);

// encode: the UTF-8 bytes of the text, with every byte but '-', '.', '/',
// '0'-'9', 'A'-'Z', '_' and 'a'-'z' written as '%' and two upper-case hex
// digits. decode: '%' and two hex digits become that byte, '+' a space, and
// the bytes are read as UTF-8; a '%' without two hex digits after it stays.
bool ConvertUrlEscapes(const String& source, String& result, bool encode);
// The decode for file paths and link targets: '%' and two hex digits become
// that byte and the bytes are read as UTF-8, while '+' stays a plus (a file
// may be named "C++.xhtml"); the form-data decode above turns it into a
// space.
bool DecodeUrlPath(const String& source, String& result);
// The id that a link's fragment names when it is written with percent
// escapes ("caf%C3%A9" names "cafe" with an acute e, "a%20b" names "a b"):
// true, with the decoded text in UTF-16, when the fragment holds an escape
// that decodes to other text.
// Targets are looked up as written first and by this decoding only when
// that finds nothing, so an id that itself holds "%41" is still found.
bool DecodeFragmentEscapes(const String& fragment, String& decoded);

// The bytes of base64 text (A-Z, a-z, 0-9, "+" and "/"; ASCII blanks
// anywhere are skipped, "=" may pad the end): false, `out` empty, for any
// other character, a group cut short or padding in the middle.
bool DecodeBase64(std::string_view text, std::string& out);

// escape: '"', '&', '<' and '>' become &quot; &amp; &lt; &gt;. unescape:
// those four references (ASCII case ignored) become their characters, one
// level only, and CDATA sections are unwrapped; other references stay.
bool ConvertXmlEscapes(const String& source, String& result, bool escape);

// Decodes decimal (&#233;), hexadecimal (&#xE9;) and named (&eacute;)
// references; an unknown name stays as written. In a text whose code page
// lacks the character it is written as the code page's default character.
// True only when every reference decoded exactly: a number cut short by a
// stray character (&#12a; gives U+000C and "a;"), a malformed or replaced
// number, or a character the code page lacks makes it false.
bool DecodeCharacterReferences(const String& source, String& result);

// The text of XML markup as a reader of XML sees it, for texts that are
// shown as they are (metadata, labels): CDATA sections unwrapped, and in
// one pass the references &quot; &lt; &gt; &amp; &apos; and well-formed
// numeric references (&#233;, &#xE9;) decoded; "&amp;#233;" gives "&#233;".
// Any other '&' stays as written. True when every reference decoded
// exactly; otherwise (a number that names no character, a character the
// text's code page lacks) the text is unescaped as ConvertXmlEscapes does,
// its numeric references kept as written.
bool DecodeXmlText(const String& source, String& result);

// CSS escapes: a backslash and a line break are dropped; a backslash and 1-6
// hex digits give that character (one following space, tab, LF or CR LF is
// swallowed); a backslash and any other character give that character.
bool DecodeCssEscapes(const String& source, String& result);
// Every character but '0'-'9', 'A'-'Z', 'a'-'z', '-', '.', '/' and '_'
// becomes a backslash, its code in upper-case hex and, below six digits, a
// space.
bool EncodeCssEscapes(const String& source, String& result);

// The forms that rewrite a String in place, for callers that keep one text.
bool DecodeNumericReferences(String& text);
bool ToCp1252WithReferences(String& text);
bool ConvertXmlEscapes(String& text, bool escape);
bool DecodeCharacterReferences(String& text);
bool DecodeXmlText(String& text);
bool DecodeCssEscapes(String& text);

// Decodes one reference at the start of n bytes of 8-bit text: '&', then
// "#x" and hex digits, '#' and decimal digits, or an entity name of at most
// 14 bytes, then ';' at an index of 15 or less. Answers the code point and
// sets `consumed` to the bytes up to and including the ';'; a text that is
// no such reference answers 0 with `consumed` 0.
uint32_t DecodeEntity(const char* bytes, int32_t n, int32_t& consumed);

// True when the ';' at `semicolon` of the UTF-16 text closes a character
// reference: '&' then "#x" or "#X" and hex digits, '#' and decimal digits,
// or an entity name the entity table knows. Lists split at ";" use it to
// keep "Developer&#x27;s" whole.
bool EndsCharacterReference(std::u16string_view text, size_t semicolon);

}  // namespace core
