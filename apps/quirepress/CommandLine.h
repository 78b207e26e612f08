#pragma once
// The command line of quirepress: the program entry, its options and the
// texts it prints. `wmain` starts the program-wide objects, prints the
// banner, reads the options and the input file name, and runs the build
// driver that the input's extension picks; its result is the exit code:
// 0 built (or usage, release notes), 1 built with warnings or after an
// Error line, 2 anything refused or failed. Every command-line failure is reported once and ends
// the run before any file is written.

#include <cstdint>
#include <string>

#include "core/String.h"

namespace quirepress {

// The option values of one run, handed to the build drivers one by one.
struct BuildOptions {
    int32_t compression = 2;    // 1 none, 2 DOC, 17480 Huffman dictionary
    int32_t imageSizeMode = 1;  // 0 at most 64K an image, 1 at most 128K, 2 original size
    bool allowJpeg = true;      // false: images become GIF
    bool allScripts = false;    // all scripting authorised
    bool rebuild = false;       // the dependency build removes its dynamic files first
    bool onlyDeps = false;      // build only the package's dependencies
    bool noDeps = false;        // neither check nor build dependencies
    bool utf8Output = true;     // false: the book text is in Windows-1252
    bool addSources = true;     // collect the book's sources for its archive
    core::String inputPath;     // as typed, then the file found on disk
    core::String outputName;    // the name after "-o"; empty without it
};

// The program entry: argv[0] is the program, the rest the UTF-16 arguments.
int wmain(int argc, const char16_t* const* argv);

// The kind of input, by the extension of the file name (the text after the
// last "." behind the last "/" or "\"), ignoring ASCII case: "html" or
// "htm", "opf", "epub", "css"; anything else is unsupported.
enum class InputKind { kHtml, kOpf, kEpub, kStyleSheet, kUnsupported };
InputKind InputKindOf(const std::u16string& path);

// Where the book of an input goes: without an output name, the input with
// the extension "ruxa" (book.opf gives book.ruxa beside it); with one, that
// name in the input's folder.
std::u16string OutputPathFor(const std::u16string& input, const std::u16string& outputName);

// The creator-software code (200), the version (1.2) and the build (33307).
bool GetCreatorVersion(uint32_t& creator, uint32_t& major, uint32_t& minor, uint32_t& build);

// The exit code of a run whose driver returned `result`: a run that showed
// an Error line never ends with 0; it ends with 1 when it still wrote the
// book (an input that builds one gave 0 or 1), otherwise with 2. A run that
// showed a Warning line (an EPUB entry passed over, say) ends with at least
// 1, as a book built with warnings does.
int HonestExitCode(int result, bool errorShown, bool warningShown, bool writesBook);

void PrintBanner();
void PrintUsage();
void PrintReleaseNotes();

// The entry for a ".css" input: parses the style sheet and writes what was
// understood to "dump.css" in its folder; true when it loaded and the dump
// was written.
bool DumpCssFile(const core::String& inputPath);

}  // namespace quirepress
