#pragma once
// XslDependencyScanner: follows the "xsl:include" and "xsl:import"
// references of stylesheets, so that a step that reads a stylesheet also
// depends on every stylesheet it pulls in. Each stylesheet is loaded at
// most once per scanner; a ring of stylesheets that include each other is
// found and named instead of being followed forever. Only regular files
// inside the scanner's root folder are read.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "markup/XslParser.h"
#include "package/XmlMakePlugin.h"

namespace package {

class XslDependencyScanner {
public:
    XslDependencyScanner();

    // Forgets every stylesheet; only files below the folder (an absolute,
    // real path) are read from now on.
    void Reset(const std::u16string& root);

    // Loads the stylesheet at the absolute path and, transitively, every
    // stylesheet it includes or imports. True at once for a path scanned
    // before; false when one of them could not be read.
    bool Scan(const std::u16string& path);

    // Appends a dependency entry (path only) for every stylesheet that the
    // path includes or imports, directly or through others, each once.
    // False for a path not scanned, or when the includes reach a stylesheet
    // that could not be read. A stylesheet that includes itself, directly or
    // not, gives false with the ring in `ring` (first and last the same).
    bool AddIncludes(const std::u16string& path, XmlMakeEntryList& list, std::vector<std::u16string>& ring);

    // Scan, then AddIncludes.
    bool ScanAndAddIncludes(const std::u16string& path, XmlMakeEntryList& list, std::vector<std::u16string>& ring);

    // The number of stylesheets loaded so far.
    size_t LoadCount() const { return loads_; }

private:
    enum State : int32_t { kPending, kScanned, kFailed };
    struct Sheet {
        std::u16string path;
        State state = kPending;
        std::vector<size_t> includes;
    };

    size_t Intern(const std::u16string& path);
    bool Load(size_t sheet);
    bool IsReadable(const std::u16string& path) const;

    markup::XslParser requestParser_;
    int32_t request_ = -1;
    std::u16string root_;
    std::unordered_map<std::u16string, size_t> index_;
    std::vector<Sheet> sheets_;
    size_t loads_ = 0;
};

}  // namespace package
