#include "platform/TempRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

constexpr int kFree = 0;
constexpr int kWriting = 1;
constexpr int kLive = 2;

constexpr int kFamily = 0;
constexpr int kFile = 1;

constexpr int kMaxPrefix = 256;

struct Slot {
    std::atomic<int> state{kFree};
    int kind = kFamily;
    char path[kMaxRegisteredPath];  // the folder of a family, the file itself
    char prefix[kMaxPrefix];
};

Slot gSlots[kTempRegistrySlots];
std::mutex gRegistryMutex;  // registration and release only; never the handler
std::atomic<bool> gInstalled{false};

// SIGPIPE: the reader of the messages went away (a pipe into "head").
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// --- Removal: async-signal-safe calls only -----------------------------------

struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

bool StartsWith(const char* name, const char* prefix) {
    for (; *prefix; ++prefix, ++name)
        if (*name != *prefix) return false;
    return true;
}

int RemoveContents(int folder, int depth);

// Removes one name of the folder, a whole tree for a folder (never through
// a link). Answers the number of names removed.
int RemoveAt(int folder, const char* name, int depth) {
    if (unlinkat(folder, name, 0) == 0) return 1;
    if (errno != EISDIR && errno != EPERM) return 0;
    if (depth >= kMaxRemovalDepth) return 0;
    const int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return 0;
    int removed = RemoveContents(sub, depth + 1);
    close(sub);
    if (unlinkat(folder, name, AT_REMOVEDIR) == 0) ++removed;
    return removed;
}

// Removes the entries of an open folder (with `prefix`, every entry whose
// name begins with it). Reads again from the start after each pass, since
// removing entries moves the listing under the reader.
int RemoveEntries(int folder, const char* prefix, int depth) {
    alignas(8) char buffer[2048];
    int removed = 0;
    for (int pass = 0; pass < 64; ++pass) {
        if (lseek(folder, 0, SEEK_SET) != 0) break;
        int removedThisPass = 0;
        bool sawEntry = false;
        while (true) {
            const long n = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const LinuxDirent64* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                at += entry->reclen;
                if (entry->reclen == 0) break;
                if (IsDotName(entry->name)) continue;
                if (prefix && !StartsWith(entry->name, prefix)) continue;
                sawEntry = true;
                removedThisPass += RemoveAt(folder, entry->name, depth);
            }
        }
        removed += removedThisPass;
        if (!sawEntry || removedThisPass == 0) break;
    }
    return removed;
}

int RemoveContents(int folder, int depth) { return RemoveEntries(folder, nullptr, depth); }

int RemoveSlot(const Slot& slot) {
    if (slot.kind == kFile) return unlink(slot.path) == 0 ? 1 : 0;
    const int folder = open(slot.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
    const int removed = RemoveEntries(folder, slot.prefix, 0);
    close(folder);
    return removed;
}

void OnTerminationSignal(int signalNumber) {
    RemoveRegisteredTempPaths();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    // Blocked while the handler runs: delivered, with its default action,
    // as the handler returns.
    raise(signalNumber);
}

// --- Registration -------------------------------------------------------------

// Whether anything the slot names still exists (outside any handler).
bool SlotStillNamesSomething(const Slot& slot) {
    struct stat st;
    if (slot.kind == kFile) return lstat(slot.path, &st) == 0;
    DIR* folder = opendir(slot.path);
    if (!folder) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        if (!IsDotName(entry->d_name) && StartsWith(entry->d_name, slot.prefix)) {
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

int Register(int kind, const std::string& path, const std::string& prefix) {
    if (path.empty() || path.size() >= size_t(kMaxRegisteredPath) || prefix.size() >= size_t(kMaxPrefix)) return -1;
    if (kind == kFamily && prefix.empty()) return -1;
    if (path.find('\0') != std::string::npos || prefix.find('\0') != std::string::npos) return -1;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kTempRegistrySlots; ++i) {
            Slot& slot = gSlots[i];
            if (slot.state.load() != kFree) continue;
            slot.state.store(kWriting);
            slot.kind = kind;
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            std::memcpy(slot.prefix, prefix.c_str(), prefix.size() + 1);
            slot.state.store(kLive, std::memory_order_release);
            return i;
        }
        // Full: drop the entries whose paths are gone.
        for (Slot& slot : gSlots)
            if (slot.state.load() == kLive && !SlotStillNamesSomething(slot)) slot.state.store(kFree);
    }
    return -1;
}

}  // namespace

int RegisterTempFamily(const std::string& folder, const std::string& prefix) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (prefix.find('/') != std::string::npos) return -1;
    return Register(kFamily, trimmed, prefix);
}

int RegisterTempFile(const std::string& path) { return Register(kFile, path, std::string()); }

bool IsRegisteredTempPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (const Slot& slot : gSlots) {
        if (slot.state.load() != kLive || slot.kind != kFamily) continue;
        const size_t folder = std::strlen(slot.path);
        const size_t name = slot.path[folder - 1] == '/' ? folder : folder + 1;
        if (path.size() > name && path.compare(0, folder, slot.path) == 0 && path[name - 1] == '/' &&
            path.compare(name, std::strlen(slot.prefix), slot.prefix) == 0)
            return true;
    }
    return false;
}

void ReleaseTempPath(int token) {
    if (token < 0 || token >= kTempRegistrySlots) return;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gSlots[token].state.store(kFree);
}

void ReleaseTempFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (Slot& slot : gSlots)
        if (slot.state.load() == kLive && slot.kind == kFile && path == slot.path) slot.state.store(kFree);
}

void InstallTempCleanupHandlers() {
    if (gInstalled.exchange(true)) return;
    // A write past the file size limit fails (EFBIG) instead of ending the
    // process, so that the run reports it and cleans up as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int signalNumber : kSignals) {
        struct sigaction old;
        if (sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // kept ignored
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals) sigaddset(&action.sa_mask, other);
        sigaction(signalNumber, &action, nullptr);
    }
}

int RemoveRegisteredTempPaths() {
    int removed = 0;
    for (const Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) != kLive) continue;
        removed += RemoveSlot(slot);
    }
    return removed;
}

int RegisteredTempPathCount() {
    int n = 0;
    for (const Slot& slot : gSlots)
        if (slot.state.load() == kLive) ++n;
    return n;
}

}  // namespace platform
