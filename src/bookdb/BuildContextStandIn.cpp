// Stand-in until source collection is built: the context keeps its input
// path and flags, and refuses to collect, so no source archive is ever made
// from a half-built list. Delete this file when BuildContext.cpp lands.

#include "bookdb/BuildContext.h"

namespace bookdb {

BuildContext::BuildContext(const core::String& inputPath) : inputPath_(inputPath) {}

BuildContext::~BuildContext() = default;

bool BuildContext::AddMainSource() {
    if (!enabled_ || failed_) return !failed_;
    failed_ = true;
    return false;
}

}  // namespace bookdb
