#pragma once
// The build-book step: the last phase of every build. After a driver has
// written every content file into the builder's streams, it closes the text,
// binds the links to their anchors and patches their positions in, creates
// the output book and fills it (metadata, cover, images and media, page map,
// sources, indexes, compressed text records, section tables), and saves it.
//
// The result is the run's exit code: 0 built, 1 built with warnings, 2 not
// built or built with errors. Nothing here ends the process: every failure
// travels back as 2, the temporary files are removed, and an output that
// was created but not saved is deleted (the book writer never saves a book
// it was not asked to).

#include <cstdint>

#include "core/String.h"

namespace bookdb {
class ImageServices;
struct LinkRecord;
}  // namespace bookdb

namespace convert {

class BookBuilder;

// Book type of a build whose text is not ended by "</body></html>".
constexpr int32_t kDocumentTypeUnclosed = 517;

// Builds and saves the book from the builder's streams. `value16` goes to
// the book writer unchanged (the book's language word); `codePage` is the
// text's code page (65001 or 1252). `images` reads and fits the cover and
// the images; null means the build's default, the image library
// (bookdb::BookImageServices).
int32_t BuildBook(BookBuilder& builder, const core::String& outputPath, int32_t compression, int32_t documentType,
                  uint16_t value16, int32_t codePage, int32_t imageSizeMode, bool parseBack,
                  bookdb::ImageServices* images = nullptr);

// Copies the secondary stream (through its read filter) behind the main
// stream, then closes it and deletes its file. False when a byte could not
// be copied (error 24 on the builder).
bool AppendFrameStream(BookBuilder& builder);

// Sets the link-target byte of every part that holds an anchor a link bound;
// anchors are taken in position order.
void MarkLinkedParts(BookBuilder& builder);

// The stream position of the first anchor with the link's file and fragment
// (ASCII case ignored; a fragment with percent escapes as written, then
// decoded); 0 when none matches.
uint32_t FindAnchorPosition(const BookBuilder& builder, const bookdb::LinkRecord& link);

}  // namespace convert
