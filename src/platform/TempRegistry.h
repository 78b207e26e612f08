#pragma once
// The run's temporary paths, removed when the process is ended by SIGINT,
// SIGTERM, SIGHUP or SIGPIPE. Two kinds of entry:
// - a family: every entry of `folder` whose name begins with `prefix` (a
//   unique temporary name and whatever callers make by adding suffixes to
//   it: "qov...tmp.mtxt", "zel_..." and "zel_....zip"), folders with their
//   whole content;
// - a file: one exact path (a book while it is being written).
//
// The handler uses async-signal-safe calls only: open, openat, getdents64
// through syscall, unlinkat, close, sigaction and raise. Folder walks stop at
// kMaxRemovalDepth levels (the unpack folder never holds more than 32).
// Afterwards the signal's default action is restored and the signal raised
// again, so the process still ends by it.
//
// Registration is cheap and needs no matching release: when the table is
// full, entries that name nothing any more are dropped. A released entry is
// never touched by the handler.

#include <string>

namespace platform {

constexpr int kTempRegistrySlots = 64;
constexpr int kMaxRegisteredPath = 4096;
constexpr int kMaxRemovalDepth = 40;

// Answers a token for ReleaseTempPath, -1 when the path is too long or the
// table is full of live entries.
int RegisterTempFamily(const std::string& folder, const std::string& prefix);
int RegisterTempFile(const std::string& path);
// Whether the path lies in a live family: in its folder, under a name that
// begins with its prefix (a temporary of this process, or a file in one).
bool IsRegisteredTempPath(const std::string& path);
// Forgets an entry; -1 is ignored.
void ReleaseTempPath(int token);
// Forgets every file entry whose path is exactly this one.
void ReleaseTempFile(const std::string& path);

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE (once per
// process), and ignores SIGXFSZ: a write past the process's file size limit
// then fails like one on a full disk, and is reported and cleaned up.
void InstallTempCleanupHandlers();

// What the handler does, callable outside a handler (tests): removes every
// registered path. Answers the number of names removed.
int RemoveRegisteredTempPaths();

// The number of live entries (tests).
int RegisteredTempPathCount();

}  // namespace platform
