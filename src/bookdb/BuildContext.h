#pragma once
// BuildContext: the run's collector of the book's source files for the
// source archive. The command line creates it from the input path, decides
// whether sources are collected (the enabled flag), registers the main
// input and hands the context to the build driver; destroying it deletes
// its work files.
//
// Only what the command line needs is declared so far; source collection
// itself is not built yet (see BuildContextStandIn.cpp), so a context that
// is asked to collect marks itself failed and the book gets no sources.

#include "core/String.h"

namespace bookdb {

class BuildContext {
public:
    // Copies the input path; collection starts disabled.
    explicit BuildContext(const core::String& inputPath);
    ~BuildContext();
    BuildContext(const BuildContext&) = delete;
    BuildContext& operator=(const BuildContext&) = delete;

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }
    bool IsFailed() const { return failed_; }
    const core::String& InputPath() const { return inputPath_; }

    // Registers the main input by its extension; does nothing when
    // collection is disabled or has failed. False when it failed.
    bool AddMainSource();

private:
    core::String inputPath_;
    bool enabled_ = false;
    bool failed_ = false;
};

}  // namespace bookdb
