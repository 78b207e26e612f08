#pragma once
// The numbered messages of the content converter used by the book builder
// and the book document. Their texts live in the core message table.

#include <cstdint>

namespace convert {

// "Error(parsing): Could not access file."
constexpr int32_t kFileAccessError = 24;
// "Error(core): Could not access file.", as a file that cannot be opened
// or may not be read.
constexpr int32_t kCoreFileAccessError = 7;
// "Error(parsing): The string to parse has errors. Parsing aborted."
constexpr int32_t kTextHasErrorsCode = 29;
// "Error(htmlparser): No BODY tag found in content file."
constexpr int32_t kNoBodyError = 167;
// "Error(rovaze): cannot create the temp file. ..."
constexpr int32_t kTempFileError = 185;
// "Error(rovaze): Text encoding conversion failed."
constexpr int32_t kEncodingConversionError = 190;
// "Error(rovaze): Source file is not valid UTF8."
constexpr int32_t kInvalidUtf8Error = 191;
// "Info(rovaze): Parsing file"
constexpr int32_t kParsingFileInfo = 4;
// "Info(rovaze): Introduced some entities to avoid character loss"
constexpr int32_t kEntitiesIntroducedInfo = 5;
// "Info(rovaze): Style tag not closed appropriately in the HTML file: "
constexpr int32_t kStyleNotClosedInfo = 43;

// Writer options of the book's text: unwritten nodes left out, names in
// lower case, white space collapsed outside "pre".
constexpr uint8_t kBookWriterOptions = 26;

}  // namespace convert
