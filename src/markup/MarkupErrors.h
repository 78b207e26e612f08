#pragma once
// The numbered errors that the document model records on its status. Their
// texts live in the core message table.

#include <cstdint>

namespace markup {

// "Error(parsing): Requested XML node does not exist in memory."
constexpr int32_t kNodeMissingError = 20;
// "Error(parsing): Invalid or missing XML tag name."
constexpr int32_t kTagNameError = 21;
// "Error(parsing): Unknown error in class XmlParser."
constexpr int32_t kXmlParserError = 25;
// "Error(parsing): Closing an unknown node." (template end tags)
constexpr int32_t kTemplateCloseError = 26;
// "Error(parsing): End of HTML-style comment not found."
constexpr int32_t kUnendedDirectiveError = 27;
// "Error(parsing): End of <![CDATA[ tag not found."
constexpr int32_t kUnendedCdataError = 28;
// "Error(parsing): The string to parse has errors. Parsing aborted."
constexpr int32_t kTextHasErrorsError = 29;
// "Error(parsing): Could no load template file for parsing."
constexpr int32_t kLoadFileError = 30;
// "Error(parsing): Error when creating a new XML node, attribute, text or
// comment or when filling an attribute value."
constexpr int32_t kNodeCreationError = 31;
// "Error(rovaze): Source file is not valid UTF8." (a loaded file)
constexpr int32_t kInvalidUtf8Error = 191;
// "Error(core): User canceled action."
constexpr int32_t kCancelledError = 1;

// Warnings of the parse.
// "Warning(parsing): Attribute has no value."
constexpr int32_t kNoValueWarning = 8;
// "Warning(parsing): Unclosed XML node(s) above."
constexpr int32_t kUnclosedAboveWarning = 9;
// "Warning(parsing): Closing an unknown node."
constexpr int32_t kUnknownCloseWarning = 10;
// "Warning(parsing): No text encoding found."
constexpr int32_t kNoEncodingWarning = 11;
// "Warning(parsing): Found an unsupported text encoding."
constexpr int32_t kUnsupportedEncodingWarning = 12;
// "Warning(parsing): Panic while parsing a single HTML node."
constexpr int32_t kOneTagPanicWarning = 13;
// "Warning(parsing): Expected > after </name but did not get it."
constexpr int32_t kNoEndTagCloseWarning = 14;
// "Warning(parsing): Invalid attribute name."
constexpr int32_t kAttributeNameWarning = 15;

}  // namespace markup
