/*
 * Provides a LoadPageList that reads no file: it reports warning 141 and returns false.
 */
#include "bookdb/PageMap.h"
#include "markup/XmlParser.h"

namespace bookdb {

bool LoadPageList(PageListHandler& handler, const core::String& path, core::Storage<core::StringPair>& pages) {
    (void)path;
    (void)pages;
    core::ReportWarning(141, handler.Status());
    return false;
}

}  // namespace bookdb
