#pragma once
// Guide and metadata: the drivers hand the book's metadata (title, authors,
// publisher, description and the other package metadata) and the package's
// guide references to the BookBuilder. Metadata items are typed values (the
// EXTH record type) kept in the order of addition, several of a type
// allowed, limited to 30,720 bytes of text in all, echoed with info 39 and
// written as EXTH records by the build-book step
// (BookBuilder::WriteMetadataRecords). Guide references become "reference"
// elements in the builder's guideText, which BookBuilder::WriteHead writes
// into the head of the text. The BookBuilder members are declared in
// BookBuilder.h and built in Guide.cpp.
//
// Messages: error 233 (too much metadata), warnings 81 (empty guide title)
// and 84 (review or description cut), info 39 (metadata added).

#include <cstdint>

#include "core/ReportStatus.h"
#include "core/String.h"

namespace convert {

constexpr int32_t kErrorTooMuchMetadata = 233;
constexpr int32_t kWarningEmptyGuideTitle = 81;
constexpr int32_t kWarningMetadataCut = 84;
constexpr int32_t kInfoMetadataAdded = 39;

// EXTH types the converter itself refers to.
constexpr uint32_t kMetadataTitle = 99;
constexpr uint32_t kMetadataCreator = 100;
constexpr uint32_t kMetadataDescription = 103;
constexpr uint32_t kMetadataReview = 107;
constexpr uint32_t kMetadataStartReading = 116;

// The total size of the text items (the cover and numbers not counted).
constexpr int32_t kMetadataTextLimit = 30720;

// The 16-character label of a metadata type in info 39 (blanks to the
// right), or null for a type without one (MetadataLabels.cpp).
const char* MetadataLabel(uint32_t type);

// Info 39: the type's label, then the value in double quotes.
void ReportMetadataItem(core::ReportStatus& status, const core::String& value, uint32_t type);
// Info 39 for a number, written in upper-case hexadecimal.
void ReportMetadataNumber(core::ReportStatus& status, uint32_t value, uint32_t type);

// The largest length not above `length` at which the text can be cut
// without splitting a character: never inside a UTF-8 sequence or a UTF-16
// surrogate pair, and never inside a character reference ("&...;").
int32_t CharacterBoundaryBefore(const core::String& text, int32_t length);

}  // namespace convert
