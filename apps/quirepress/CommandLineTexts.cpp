// The fixed texts that quirepress prints outside the message table: the
// banner, the usage and the release notes.

#include "CommandLineTexts.h"

namespace quirepress {

// The version and build are plain text here, separate from the numbers that GetCreatorVersion
// returns; both places must change together.
const char* const kBannerText =
    "quirepress: the Ruxa book compiler, version 1.2, build 33307\n"
    "Builds Ruxa books from OPF packages, HTML files and EPUB containers.\n";

const char* const kUsageText =
    "Usage : quirepress filename.opf/.htm/.html/.epub [-c0 or -c1 or c2] [-verbose] [-rebuild] "
    "[-onlydeps or -nodeps] [-western] [-o <file name>]\n"
    "Options:\n"
    "   -c0: no compression\n"
    "   -c1: standard DOC compression\n"
    "   -c2: Tovrel huffdic compression\n"
    "   -o <file name>: Specifies the output file name. Output file will be created in the same directory as "
    "that of input file. <file name> should not contain directory path.\n"
    "   -verbose: verbose output\n"
    "   -rebuild: rebuilds all dependencies\n"
    "   -onlydeps: build only needed dependencies\n"
    "   -nodeps: do not check/build dependencies\n"
    "   -western: force build of Windows-1252 book\n"
    "   -releasenotes: display release notes\n"
    "   -gif: images are converted to GIF format (no JPEG in the book)\n";

// Printed on "-releasenotes", which ends the run with 0 at once: arguments after it are not read,
// and no input file is needed.
const char* const kReleaseNotesText =
    "Release Notes:\n"
    "- Added support to accept page numbers for a book through NCX pageLists or page-map xml.\n"
    "- Changed default encoding of the generated books to \"utf-8\". To encode the book in Win-1252 use the "
    "command line option \"-western\".\n"
    "- Added support for Latin language (ISO-639-1 code: la).\n"
    "- Added support for AAC file format as audio/video source.\n"
    "- Bug fixes from older version of Quirepress.\n"
    "\n"
    "Check the latest release notes and known issues at https://quirepress.example.org/release-notes\n";

}  // namespace quirepress
