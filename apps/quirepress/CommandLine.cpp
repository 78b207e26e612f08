/*
 * Turns the argument list into one build and its exit code. wmain brings up the program objects
 * and host classes, ReadArguments fills a BuildOptions, LocateInput makes the input path absolute,
 * and OutputPathFor derives the book's path from it. RunDriver then passes the options to the
 * converter that the extension selects, and HonestExitCode corrects the result from the message
 * sink's counters, read before and after the driver. Reports made here share gStatus, which wmain
 * resets before the first of them. The input must be located before the output path is formed,
 * because a pattern may stand for a file with another name.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "HiddenOptions.h"
#include "HostClasses.h"
#include "CommandLineTexts.h"
#include "bookdb/BuildContext.h"
#include "convert/BuildDrivers.h"
#include "core/ConsoleMessageSink.h"
#include "core/FileHandle.h"
#include "core/Folders.h"
#include "core/Md5.h"
#include "core/MessageArguments.h"
#include "core/NativePath.h"
#include "core/ProgramStart.h"
#include "core/ReportStatus.h"
#include "core/Stack.h"
#include "core/WideString.h"
#include "platform/FileSystem.h"

namespace quirepress {
namespace {

// Messages of the command line.
constexpr int32_t kErrorUnsupportedExtension = 297;
constexpr int32_t kErrorNoSourceFile = 298;
constexpr int32_t kErrorNoOutputName = 299;
constexpr int32_t kErrorOutputHasFolder = 300;
constexpr int32_t kErrorFileNotFound = 301;
constexpr int32_t kErrorComponentStart = 303;
constexpr int32_t kErrorUnsupportedArgument = 306;
constexpr int32_t kWarningDepsConflict = 139;
constexpr int32_t kInfoPreserveImageSize = 89;
constexpr int32_t kInfoImageLimit64K = 90;
constexpr int32_t kInfoImageLimit128K = 91;
constexpr int32_t kInfoGif = 92;
constexpr int32_t kInfoNoCompression = 93;
constexpr int32_t kInfoDocCompression = 94;
constexpr int32_t kInfoHuffmanCompression = 95;
constexpr int32_t kInfoAllScripts = 96;
constexpr int32_t kInfoRebuild = 97;
constexpr int32_t kInfoOnlyDeps = 98;
constexpr int32_t kInfoNoDeps = 99;
constexpr int32_t kInfoWestern = 100;
constexpr int32_t kInfoVerbose = 101;
constexpr int32_t kInfoNoParseBack = 102;
constexpr int32_t kInfoNoSources = 105;

// These values go to the build drivers unchanged and must agree with the numbers listed at
// BuildOptions::compression. The default there is 2, so -c1 asks for what a run without any -c
// option gets.
constexpr int32_t kCompressionNone = 1;
constexpr int32_t kCompressionDoc = 2;
constexpr int32_t kCompressionHuffman = 17480;

// The run's own status: the command line reports through it.
core::ReportStatus gStatus;

// Writes straight to stdout, past the message sink, so a line the sink has open is ended first.
// The flush pushes the text out at once, before anything that is written later by another route.
void PrintText(const char* text) {
    if (core::MessageSink* sink = core::CurrentMessageSink()) sink->EndLine();
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool IsAsciiUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
// Shifts A to Z by 32, so u'Q' (0x51) becomes u'q' (0x71). Other units pass through unchanged,
// which keeps the comparison independent of the locale.
char16_t AsciiLower(char16_t c) { return IsAsciiUpper(c) ? char16_t(c + (u'a' - u'A')) : c; }

// True when the n units equal the NUL-terminated name, ignoring ASCII case.
bool EqualsIgnoringCase(const char16_t* units, size_t n, const char16_t* name) {
    size_t i = 0;
    for (; i < n; ++i) {
        // Reaching the name's end here means the argument is longer: "-c10" against "-c1" fails at
        // i = 3.
        if (name[i] == 0 || AsciiLower(units[i]) != AsciiLower(name[i])) return false;
    }
    // Catches the opposite case, an argument that is only a prefix: "-c" against "-c1" leaves the
    // loop at i = 2, where the name still has a '1'.
    return name[i] == 0;
}

bool IsOption(const std::u16string& argument, const char16_t* name) {
    return EqualsIgnoringCase(argument.data(), argument.size(), name);
}

// An empty digest, left when hashing failed, matches nothing. Ignoring case here concerns the
// hexadecimal digits alone; the option itself must be typed in its exact case, since another
// spelling has another digest. The option value indexes the digest table, so both must keep the
// same order.
bool IsHidden(const core::WideString& digest, HiddenOption option) {
    return !digest.IsEmpty() && EqualsIgnoringCase(digest.Data(), digest.Length(), kHiddenOptionDigests[option]);
}

// A text argument for the next message, or no argument when none can be had.
int32_t TextArgument(const std::u16string& text) {
    const core::String value(text.c_str());
    return core::PutMessageArgument(value, core::kSlotOneOff);
}

// Takes a non-const reference because ToUtf16 works on the caller's own string. A failed
// conversion yields an empty text, which the caller cannot tell from an empty string.
std::u16string TextOf(core::String& text) {
    if (!text.ToUtf16()) return std::u16string();
    return std::u16string(text.TextOrEmpty());
}

// Where the file name of a path begins: after its last "/" or "\".
size_t FileNameStart(const std::u16string& path) {
    // For "dir/book.opf" the separator is at 3, so the name starts at 4; a path without a
    // separator starts at 0.
    const size_t separator = path.find_last_of(u"/\\");
    return separator == std::u16string::npos ? 0 : separator + 1;
}

// The position of the dot before the extension, or npos without one.
size_t ExtensionDot(const std::u16string& path) {
    const size_t dot = path.rfind(u'.');
    // A dot that belongs to a folder does not count: in "v1.2/book" the last dot is at 2 but the
    // name starts at 5, so the result is npos.
    return dot == std::u16string::npos || dot < FileNameStart(path) ? std::u16string::npos : dot;
}

// Builds the program-wide objects for the run and takes them down on every
// way out.
class ProgramObjects {
public:
    ProgramObjects() : started_(core::StartUp()) {}
    // Runs even when StartUp reported failure, since the object itself was constructed. Copying is
    // disabled because a second object would shut the program down twice.
    ~ProgramObjects() { core::ShutDown(); }
    ProgramObjects(const ProgramObjects&) = delete;
    ProgramObjects& operator=(const ProgramObjects&) = delete;
    bool Started() const { return started_; }

private:
    bool started_;
};

enum class ArgumentsOutcome { kBuild, kStop };

// Reads the arguments after the program name into `options`. kStop ends the
// run with `exitCode` (the release notes, or a refused argument).
ArgumentsOutcome ReadArguments(int argc, const char16_t* const* argv, BuildOptions& options, int& exitCode) {
    // Options take effect in the order typed, and later ones overwrite earlier ones that share a
    // field: "-c0 -c2" ends with Huffman compression. The first refused argument ends the loop, so
    // nothing after it is looked at.
    for (int i = 1; i < argc; ++i) {
        const std::u16string argument = argv[i] ? argv[i] : u"";
        core::WideString digest;
        {
            const core::WideString text(uint32_t(argument.size()), argument.data());
            // A digest that could not be made is released, so no hidden option matches. The plain
            // options still work, because they compare the argument itself.
            if (!core::Md5Hex(text, digest)) digest.Release();
        }
        if (IsHidden(digest, kHiddenPreserveImageSize)) {
            options.imageSizeMode = 2;
            core::ReportInfo(kInfoPreserveImageSize, gStatus);
        } else if (IsHidden(digest, kHiddenImageLimit64K)) {
            options.imageSizeMode = 0;
            core::ReportInfo(kInfoImageLimit64K, gStatus);
        } else if (IsHidden(digest, kHiddenImageLimit128K)) {
            options.imageSizeMode = 1;
            core::ReportInfo(kInfoImageLimit128K, gStatus);
        } else if (IsOption(argument, u"-gif")) {
            options.allowJpeg = false;
            core::ReportInfo(kInfoGif, gStatus);
        } else if (IsOption(argument, u"-c0")) {
            options.compression = kCompressionNone;
            core::ReportInfo(kInfoNoCompression, gStatus);
        } else if (IsOption(argument, u"-c1")) {
            options.compression = kCompressionDoc;
            core::ReportInfo(kInfoDocCompression, gStatus);
        } else if (IsOption(argument, u"-c2")) {
            options.compression = kCompressionHuffman;
            core::ReportInfo(kInfoHuffmanCompression, gStatus);
        } else if (IsHidden(digest, kHiddenAllScripts)) {
            options.allScripts = true;
            core::ReportInfo(kInfoAllScripts, gStatus);
        } else if (IsOption(argument, u"-rebuild")) {
            options.rebuild = true;
            core::ReportInfo(kInfoRebuild, gStatus);
        } else if (IsOption(argument, u"-onlydeps")) {
            options.onlyDeps = true;
            core::ReportInfo(kInfoOnlyDeps, gStatus);
        } else if (IsOption(argument, u"-nodeps")) {
            options.noDeps = true;
            core::ReportInfo(kInfoNoDeps, gStatus);
        } else if (IsOption(argument, u"-verbose")) {
            // The sink is switched before the info is reported, so this message already falls
            // under the verbose setting, while the infos of options typed earlier were reported
            // without it.
            if (core::ConsoleMessageSink* sink = core::ProgramConsoleSink()) sink->SetVerbose(true);
            core::ReportInfo(kInfoVerbose, gStatus);
        } else if (IsOption(argument, u"-western")) {
            options.utf8Output = false;
            core::ReportInfo(kInfoWestern, gStatus);
        } else if (IsHidden(digest, kHiddenNoParseBack)) {
            // Parse-back data is never built from the command line anyway.
            core::ReportInfo(kInfoNoParseBack, gStatus);
        } else if (IsOption(argument, u"-o")) {
            // Only "-" begins an option; a name that begins with "/" is a
            // path, which the folder test below refuses.
            if (i + 1 >= argc || !argv[i + 1] || argv[i + 1][0] == u'-') {
                // Reached when "-o" comes last or is followed by another option: "-o -verbose" is
                // refused instead of naming the book "-verbose".
                core::ReportError(kErrorNoOutputName, gStatus);
                exitCode = 2;
                return ArgumentsOutcome::kStop;
            }
            // Advancing i consumes the name; otherwise the next round would take it for the input
            // file.
            const std::u16string name = argv[++i];
            // Both separators are refused because OutputPathFor puts the input's folder in front
            // of this name.
            if (name.find_first_of(u"/\\") != std::u16string::npos) {
                core::ReportError(kErrorOutputHasFolder, gStatus);
                exitCode = 2;
                return ArgumentsOutcome::kStop;
            }
            options.outputName = core::String(name.c_str());
        } else if (IsOption(argument, u"-releasenotes")) {
            PrintReleaseNotes();
            exitCode = 0;
            return ArgumentsOutcome::kStop;
        } else if (IsHidden(digest, kHiddenNoSources)) {
            options.addSources = false;
            core::ReportInfo(kInfoNoSources, gStatus);
        } else if (!argument.empty() && argument[0] == u'-') {
            // This test has to follow all the known options, as it refuses whatever else begins
            // with "-".
            core::ReportError(kErrorUnsupportedArgument, gStatus, TextArgument(argument));
            exitCode = 2;
            return ArgumentsOutcome::kStop;
        } else {
            // Each plain argument replaces the one before, so "a.opf b.opf" builds b.opf.
            options.inputPath = core::String(argument.c_str());
        }
    }
    return ArgumentsOutcome::kBuild;
}

// Finds the input on disk and makes it absolute. A name is taken as typed:
// on Linux a name that differs in letter case is another file, and a user
// who mistyped one hears so. Only a pattern ("*", "?") is looked up in the
// listing, whose first match wins. False when nothing matches.
bool LocateInput(core::String& inputPath) {
    const std::string typed = core::NativePath(inputPath);
    core::String located = inputPath;
    if (typed.find_first_of("*?") == std::string::npos) {
        struct stat info {};
        if (::stat(typed.c_str(), &info) != 0) return false;
    } else {
        core::Stack<core::String> found;
        if (!core::FindFiles(inputPath, found) || found.Count() == 0) return false;
        located = found.Get(0);
    }
    // A path that cannot be made absolute counts as not found. The caller's string is assigned
    // after this last test, so it stays as typed on every failure.
    if (!core::MakeAbsolutePath(located)) return false;
    inputPath = located;
    return true;
}

int RunDriver(const BuildOptions& options, const core::String& outputPath, bookdb::BuildContext& context,
              const std::u16string& input) {
    const bool parseBack = false;  // the command line never builds parse-back data
    switch (InputKindOf(input)) {
        case InputKind::kHtml:
            // BuildFromHtml takes the output path first, while the OPF and EPUB drivers take the
            // input path first. Both are core::String, so a swapped pair would still compile. The
            // dependency options are not passed on here.
            return convert::BuildFromHtml(outputPath, options.inputPath, context, options.compression,
                                          options.imageSizeMode, options.allScripts, options.utf8Output,
                                          options.allowJpeg, parseBack);
        case InputKind::kOpf:
            return convert::BuildFromOpf(options.inputPath, outputPath, context, options.compression,
                                         options.imageSizeMode, options.allScripts, options.rebuild,
                                         options.onlyDeps, options.utf8Output, options.noDeps, options.allowJpeg,
                                         parseBack);
        case InputKind::kEpub:
            return convert::BuildFromEpub(options.inputPath, outputPath, context, options.compression,
                                          options.imageSizeMode, options.allScripts, options.rebuild,
                                          options.onlyDeps, options.utf8Output, options.noDeps, options.allowJpeg,
                                          parseBack);
        case InputKind::kStyleSheet:
            // The dump reports just success or failure, so this branch gives 0 or 2 and uses
            // neither the output path nor the build context.
            return DumpCssFile(options.inputPath) ? 0 : 2;
        case InputKind::kUnsupported:
            break;
    }
    core::ReportError(kErrorUnsupportedExtension, gStatus);
    return 2;
}

}  // namespace

InputKind InputKindOf(const std::u16string& path) {
    const size_t dot = ExtensionDot(path);
    // Only the text after the last dot counts: "a.b.EPUB" gives "EPUB" and is an EPUB, while
    // "book." gives an empty extension and is unsupported.
    const std::u16string extension = dot == std::u16string::npos ? std::u16string() : path.substr(dot + 1);
    if (IsOption(extension, u"html") || IsOption(extension, u"htm")) return InputKind::kHtml;
    if (IsOption(extension, u"opf")) return InputKind::kOpf;
    if (IsOption(extension, u"epub")) return InputKind::kEpub;
    if (IsOption(extension, u"css")) return InputKind::kStyleSheet;
    return InputKind::kUnsupported;
}

std::u16string OutputPathFor(const std::u16string& input, const std::u16string& outputName) {
    // The name is used as given, with no extension added: "/books/a.opf" with "out" gives
    // "/books/out". An empty name falls through to the default below.
    if (!outputName.empty()) return input.substr(0, FileNameStart(input)) + outputName;
    const size_t dot = ExtensionDot(input);
    // The cut at dot + 1 keeps the dot, so "a.opf" becomes "a." and then "a.ruxa". A name without
    // an extension gets its dot added first.
    return (dot == std::u16string::npos ? input + u"." : input.substr(0, dot + 1)) + u"ruxa";
}

// The banner text spells out the same version and build, so a change here has to be made there
// too.
bool GetCreatorVersion(uint32_t& creator, uint32_t& major, uint32_t& minor, uint32_t& build) {
    creator = 200;
    major = 1;
    minor = 2;
    build = 33307;
    return true;
}

// The order of the tests sets the priority: a driver's 2 stands, then errors count before
// warnings. A result of 0 with an Error line becomes 1 if the run writes a book and 2 if not; 0
// with only a Warning line becomes max(0, 1) = 1.
int HonestExitCode(int result, bool errorShown, bool warningShown, bool writesBook) {
    if (result == 2) return result;
    if (errorShown) return writesBook ? 1 : 2;
    if (warningShown) return std::max(result, 1);
    return result;
}

void PrintBanner() { PrintText(kBannerText); }
void PrintUsage() { PrintText(kUsageText); }
void PrintReleaseNotes() { PrintText(kReleaseNotesText); }

int wmain(int argc, const char16_t* const* argv) {
    // Declared first so that it is destroyed last: the host classes are revoked and the build
    // context is gone before ShutDown runs.
    ProgramObjects program;
    if (!program.Started()) return 2;
    gStatus = core::ReportStatus();
    PrintBanner();
    if (argc <= 1) {
        PrintUsage();
        return 0;
    }
    HostClassRegistration hostClasses;
    if (!hostClasses.Register()) {
        core::ReportError(kErrorComponentStart, gStatus);
        return 2;
    }

    BuildOptions options;
    int exitCode = 0;
    if (ReadArguments(argc, argv, options, exitCode) == ArgumentsOutcome::kStop) return exitCode;
    if (options.inputPath.IsEmpty()) {
        core::ReportError(kErrorNoSourceFile, gStatus);
        return 2;
    }
    // The two options exclude each other, so both are dropped and the run goes on as a full build.
    // This warning comes before the counters are read below, so it does not raise the exit code.
    if (options.onlyDeps && options.noDeps) {
        options.onlyDeps = false;
        options.noDeps = false;
        core::ReportWarning(kWarningDepsConflict, gStatus);
    }

    // Keeps the user's own spelling for the not-found message.
    const std::u16string typed = TextOf(options.inputPath);
    if (!LocateInput(options.inputPath)) {
        core::ReportError(kErrorFileNotFound, gStatus, TextArgument(typed));
        return 2;
    }
    // Read again because the path is now absolute and a pattern has been replaced by its match;
    // the extension and the output folder come from this text.
    const std::u16string input = TextOf(options.inputPath);

    const std::u16string outputName = TextOf(options.outputName);
    const std::u16string output = OutputPathFor(input, outputName);
    const core::String outputPath(output.c_str());
    // The book never overwrites its own input, under its name or through a
    // link; the drivers refuse the other files the book is built from.
    if (platform::NameOneFile(core::NativePath(options.inputPath), core::NativePath(outputPath))) {
        // Reached, for instance, with "book.opf -o book.opf". An input "book.ruxa" without "-o"
        // also gives its own path as output, so it is refused here before its extension is judged.
        core::ReportPathError(convert::kOutputIsSourceError, gStatus, outputPath, std::u16string_view());
        return 2;
    }

    bookdb::BuildContext context(options.inputPath);
    // The drivers receive a context in either case; when sources are not wanted it is disabled,
    // and the two preparing calls are skipped.
    context.SetEnabled(options.addSources);
    if (options.addSources) {
        context.AddMainSource();
        context.DeflateInputAhead();
    }
    const core::MessageSink* sink = core::CurrentMessageSink();
    // Taken right before the driver runs, so that only messages shown during the build affect the
    // exit code. Without a sink both counts are 0 and both flags below stay false.
    const uint32_t errorsBefore = sink ? sink->ErrorsShown() : 0;
    const uint32_t warningsBefore = sink ? sink->WarningsShown() : 0;
    const int result = RunDriver(options, outputPath, context, input);
    const bool errorShown = sink && sink->ErrorsShown() != errorsBefore;
    const bool warningShown = sink && sink->WarningsShown() != warningsBefore;
    const InputKind kind = InputKindOf(input);
    // Style sheets, unsupported inputs and dependency-only runs write no book, so an Error line
    // there leads to 2 instead of 1.
    const bool writesBook =
        (kind == InputKind::kHtml || kind == InputKind::kOpf || kind == InputKind::kEpub) && !options.onlyDeps;
    return HonestExitCode(result, errorShown, warningShown, writesBook);
}

}  // namespace quirepress
