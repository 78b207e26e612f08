// The entry for a ".css" input: the sheet is read as the converter reads
// it and the rule sets it kept are written to "dump.css" in its folder.

#include "CommandLine.h"
#include "convert/CssParser.h"
#include "markup/EncodingDetection.h"

namespace quirepress {

bool DumpCssFile(const core::String& inputPath) {
    convert::CssParser parser(0, nullptr);
    const bool loaded = parser.LoadFile(inputPath, markup::kAnsiCodePage, -1);
    core::String dumpPath(inputPath);
    dumpPath.ToUtf16();
    dumpPath.SelectFolder(true);
    dumpPath.CropToRange();
    dumpPath.AppendWide(u"dump.css");
    dumpPath.SelectAll();
    // The dump is written whether or not the sheet loaded; a dump that could
    // not be written is no success either.
    const bool written = parser.WriteStyleSheet(dumpPath);
    return loaded && written;
}

}  // namespace quirepress
