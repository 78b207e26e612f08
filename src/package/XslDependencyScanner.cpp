/*
 * Finds the stylesheets that a stylesheet reaches through xsl:include and xsl:import and turns
 * them into dependency entries. Scan loads files and records their links as a graph of numbered
 * sheets; AddIncludes then walks that graph without touching the disk, so it needs a Scan of the
 * same path first. Sheet states persist across calls until Reset, so a file shared by several
 * stylesheets is loaded once.
 */
#include "package/XslDependencyScanner.h"

#include <sys/stat.h>

#include "core/Escaping.h"
#include "core/Stack.h"
#include "markup/XmlParser.h"
#include "package/XmlMakeText.h"

namespace package {

XslDependencyScanner::XslDependencyScanner() {
    requestParser_.Status().silent = true;
    request_ = requestParser_.ParseRequest(0, core::String(u"//(xsl:include|xsl:import)/@href"));
}

// Cached states depend on the root, and index_ and the include lists hold positions in sheets_, so
// everything is dropped together.
void XslDependencyScanner::Reset(const std::u16string& root) {
    root_ = root;
    index_.clear();
    sheets_.clear();
    loads_ = 0;
}

// Gives a path its position in sheets_, adding it as pending when new. Positions stay valid as the
// vector grows; references into it do not.
size_t XslDependencyScanner::Intern(const std::u16string& path) {
    const auto found = index_.find(path);
    if (found != index_.end()) return found->second;
    const size_t number = sheets_.size();
    sheets_.push_back(Sheet{path, kPending, {}});
    index_.emplace(path, number);
    return number;
}

bool XslDependencyScanner::IsReadable(const std::u16string& path) const {
    // stat would stop at an embedded null and test a different, shorter path.
    if (path.find(u'\0') != std::u16string::npos) return false;
    const std::string native = xmltext::Native(path);
    struct stat info {};
    if (::stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // An empty root means no folder restriction.
    if (root_.empty()) return true;
    return xmltext::IsWithin(xmltext::RealPath(xmltext::Native(root_)), xmltext::RealPath(native));
}

bool XslDependencyScanner::Load(size_t sheet) {
    // A copy, because Intern below may reallocate sheets_.
    const std::u16string path = sheets_[sheet].path;
    if (!IsReadable(path)) return false;
    markup::XmlParser document;
    document.Status().silent = true;
    ++loads_;
    document.LoadFile(xmltext::Narrowless(path));
    if (document.Status().lastError != 0 || request_ < 0) return false;
    core::Stack<uint32_t> hrefs;
    if (!requestParser_.Evaluate(document, request_, 0, hrefs)) return false;
    // Hrefs resolve against the including file, not the stylesheet the scan began with.
    const core::String base = xmltext::Narrowless(path);
    for (uint32_t i = 0; i < hrefs.Count(); ++i) {
        core::String text;
        document.GetNodeString(hrefs.Get(i), text, true);
        core::String decoded;
        core::DecodeUrlPath(text, decoded);
        decoded.SelectAll();
        const std::u16string href = xmltext::Wide(decoded);
        if (href.empty()) continue;
        const std::u16string resolved = xmltext::Resolve(base, true, href);
        if (resolved.empty()) continue;
        const size_t included = Intern(resolved);
        sheets_[sheet].includes.push_back(included);
    }
    return true;
}

bool XslDependencyScanner::Scan(const std::u16string& path) {
    const size_t start = Intern(path);
    if (sheets_[start].state != kPending) return sheets_[start].state == kScanned;
    // Every pending stylesheet reached from the start is loaded once; the
    // work list keeps the walk flat however long the chain of includes.
    std::vector<size_t> work{start};
    bool ok = true;
    while (!work.empty()) {
        const size_t sheet = work.back();
        work.pop_back();
        // A sheet can be queued twice before its first load; the second pop only reads its state.
        if (sheets_[sheet].state != kPending) {
            ok = ok && sheets_[sheet].state == kScanned;
            continue;
        }
        if (!Load(sheet)) {
            sheets_[sheet].state = kFailed;
            // One failure makes the result false, but the walk goes on, so the remaining sheets
            // still get their states.
            ok = false;
            continue;
        }
        sheets_[sheet].state = kScanned;
        for (const size_t included : sheets_[sheet].includes) {
            if (sheets_[included].state == kPending) work.push_back(included);
            else ok = ok && sheets_[included].state == kScanned;
        }
    }
    return ok;
}

// Lists each reachable include once, depth first. False with a filled ring means a cycle; false
// with an empty ring means a sheet was not scanned successfully.
bool XslDependencyScanner::AddIncludes(const std::u16string& path, XmlMakeEntryList& list,
                                       std::vector<std::u16string>& ring) {
    ring.clear();
    const auto found = index_.find(path);
    if (found == index_.end() || sheets_[found->second].state != kScanned) return false;
    struct Frame {
        size_t sheet;
        size_t next;
    };
    std::vector<Frame> stack{{found->second, 0}};
    std::vector<uint8_t> onStack(sheets_.size(), 0), listed(sheets_.size(), 0);
    onStack[found->second] = 1;
    XmlMakeEntryList added;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::vector<size_t>& includes = sheets_[frame.sheet].includes;
        if (frame.next >= includes.size()) {
            onStack[frame.sheet] = 0;
            stack.pop_back();
            continue;
        }
        const size_t included = includes[frame.next++];
        // Tested before listed, since an include on the current path is already listed and its
        // cycle would be skipped. With A to B to C to B, the ring becomes B, C, B.
        if (onStack[included]) {
            size_t at = 0;
            while (stack[at].sheet != included) ++at;
            for (; at < stack.size(); ++at) ring.push_back(sheets_[stack[at].sheet].path);
            ring.push_back(sheets_[included].path);
            return false;
        }
        // Reached earlier by another branch: if B and C both include D, D is listed once.
        if (listed[included]) continue;
        if (sheets_[included].state != kScanned) return false;
        listed[included] = 1;
        XmlMakeEntry entry;
        entry.kind = kDependencyEntry;
        entry.path = xmltext::Narrowless(sheets_[included].path);
        added.push_back(std::move(entry));
        onStack[included] = 1;
        // May reallocate the stack, so frame must not be used after this.
        stack.push_back(Frame{included, 0});
    }
    // Entries move over only after a complete walk, so a failure leaves list unchanged.
    for (XmlMakeEntry& entry : added) list.push_back(std::move(entry));
    return true;
}

bool XslDependencyScanner::ScanAndAddIncludes(const std::u16string& path, XmlMakeEntryList& list,
                                              std::vector<std::u16string>& ring) {
    return Scan(path) && AddIncludes(path, list, ring);
}

}  // namespace package
