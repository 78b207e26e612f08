/*
 * Runs a child program in its own process group until it ends or is told to stop, and holds the
 * file and folder helpers beside it. Start sets pid_, Wait watches the child, and KillGroupAndReap
 * clears pid_ again; the destructor takes the same way out for a child nobody waited for. A move
 * first tries a rename that refuses an existing target and copies only when that rename reports
 * EXDEV. Two process-wide atomics let tests force the rename and copy failures.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

// Nonzero makes RenameNoReplace fail with this errno value; EXDEV drives MoveFileNoReplace into
// its copying path on a single file system.
std::atomic<int> g_renameFailure{0};
// Negative turns this off. The count is checked before each write, so 0 refuses the first write
// while 1 still lets one whole block through.
std::atomic<int64_t> g_copyFailureAfter{-1};

std::string Reason(int error) { return std::strerror(error); }

// The descriptor turns readable when the process ends, which lets Wait sleep in poll without a
// timeout. On -1 the child still runs and Wait looks at it at intervals.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Steady time, so that setting the system clock cannot shorten or stretch the grace period in
// Wait.
int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The environment with the requested variables set or replaced.
std::vector<std::string> ChildEnvironment(const SpawnRequest& request) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : request.environment) {
            // The comparison includes the "=", so a request for PATH does not drop an inherited
            // PATHEXT.
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [name, value] : request.environment) out.push_back(name + "=" + value);
    return out;
}

// Answers 0, or -1 with the cause in errno, which MoveFileNoReplace reads to choose between
// failing and copying.
int RenameNoReplace(const std::string& source, const std::string& target) {
    if (const int injected = g_renameFailure.load()) {
        errno = injected;
        return -1;
    }
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 1u /* RENAME_NOREPLACE */) == 0) {
        return 0;
    }
    // These two errors mean that the call or its flag is not supported. Others, such as EEXIST and
    // EXDEV, are real answers and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // No such rename on this file system: a link fails on an existing target.
    if (link(source.c_str(), target.c_str()) != 0) return -1;
    unlink(source.c_str());
    return 0;
}

// Copies the bytes of `in` to `out`; `durable` flushes them to disk.
bool CopyBytes(int in, int out, bool durable, std::string& reason) {
    char buffer[1 << 16];
    int64_t copied = 0;
    const int64_t failAfter = g_copyFailureAfter.load();
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = Reason(errno);
            return false;
        }
        if (n == 0) break;
        // A write may take fewer bytes than offered; the rest of the block is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < n;) {
            if (failAfter >= 0 && copied >= failAfter) {
                reason = Reason(ENOSPC);
                return false;
            }
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                reason = Reason(errno);
                return false;
            }
            done += w;
            copied += w;
        }
    }
    // A write error the kernel has held back can surface here, before MoveFileNoReplace deletes
    // its source.
    if (durable && fsync(out) != 0) {
        reason = Reason(errno);
        return false;
    }
    return true;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void SetRenameFailureForTesting(int error) { g_renameFailure.store(error); }
void SetCopyFailureAfterForTesting(int64_t bytes) { g_copyFailureAfter.store(bytes); }

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        int status = 0;
        // KillGroupAndReap waits for the leader to exit before it sends its own signal, so without
        // this kill the destructor would block for as long as the child runs.
        kill(-pid_, SIGKILL);
        KillGroupAndReap(status);
    }
    if (pidFd_ >= 0) close(pidFd_);
}

// One object holds one child at a time: EBUSY until the previous one has been reaped, after which
// it can be started again.
bool ChildProcess::Start(const SpawnRequest& request, std::string& reason) {
    if (pid_ > 0) {
        reason = Reason(EBUSY);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const std::string output = request.outputPath.empty() ? "/dev/null" : request.outputPath;
    posix_spawn_file_actions_addopen(&actions, 0, request.inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    // The actions run in the order they are added, so descriptor 1 is open by now; errors share
    // its file and its offset.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Changed after the opens above, so relative input and output paths are taken from the
    // parent's working folder.
    if (!request.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
    }
    // Every descriptor above the standard ones is closed in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Group 0 makes the child the leader of a new group whose id is its own pid; kill(-pid_)
    // relies on this.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    // Ignored and blocked signals survive an exec. Resetting them keeps the parent's settings from
    // swallowing the SIGTERM that Wait sends.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(request.program);
    for (const std::string& a : request.arguments) argumentTexts.push_back(a);
    std::vector<char*> argv;
    // The pointers lead into argumentTexts, so it must be complete before this loop and stay alive
    // until posix_spawn returns. The environment below follows the same rule.
    for (std::string& a : argumentTexts) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts = ChildEnvironment(request);
    std::vector<char*> envp;
    for (std::string& e : environmentTexts) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the result, not through errno. PATH is not searched, so the program
    // must be given as a path.
    const int error = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        reason = Reason(error);
        return false;
    }
    pid_ = pid;
    pidFd_ = OpenPidFd(pid);
    return true;
}

// Blocks until the leader has ended, hands out its raw wait status and leaves pid_ and pidFd_ at
// -1.
void ChildProcess::KillGroupAndReap(int& status) {
    // The leader is waited for without being reaped, so its group id cannot
    // be taken by a new process while the rest of the group is killed.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (pidFd_ >= 0) {
        close(pidFd_);
        pidFd_ = -1;
    }
}

// Answers the raw waitpid status, or -1 without a child. Input or a hangup on stopFd sends SIGTERM
// to the group, and SIGKILL follows if the leader outlives the grace period. `stopped` says that a
// stop was asked for, not that it ended the child. With a negative stopFd no stop can be asked
// for.
int ChildProcess::Wait(int stopFd, int graceMilliseconds, bool& stopped) {
    stopped = false;
    if (pid_ <= 0) return -1;
    int64_t killAt = -1;
    for (;;) {
        int status = 0;
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        // With WNOHANG the call also answers 0 when nothing has ended, leaving si_pid zero; the
        // pid comparison tells the cases apart.
        if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            KillGroupAndReap(status);
            return status;
        }
        int timeout = 50;  // without a process descriptor the wait polls
        if (killAt >= 0) {
            const int64_t left = killAt - NowMilliseconds();
            if (left <= 0) {
                kill(-pid_, SIGKILL);
                killAt = -1;
                continue;
            }
            // With 300 ms left, the wait is up to 300 ms with a process descriptor and 50 ms
            // without.
            timeout = int(std::min<int64_t>(left, pidFd_ >= 0 ? left : 50));
        } else if (pidFd_ >= 0) {
            timeout = -1;
        }
        pollfd fds[2];
        int count = 0;
        if (pidFd_ >= 0) fds[count++] = {pidFd_, POLLIN, 0};
        // After a stop request stopFd may stay readable; polling it again would return at once and
        // spin through the grace period.
        const int stopIndex = stopFd >= 0 && !stopped ? count : -1;
        if (stopIndex >= 0) fds[count++] = {stopFd, POLLIN, 0};
        const int ready = poll(fds, nfds_t(count), timeout);
        if (ready < 0 && errno != EINTR) {
            // Nothing to wait on: fall back to a short sleep.
            usleep(20000);
            continue;
        }
        if (stopIndex >= 0 && ready > 0 && (fds[stopIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            stopped = true;
            kill(-pid_, SIGTERM);
            killAt = NowMilliseconds() + graceMilliseconds;
        }
    }
}

// The target must not exist and is created with mode 0600 at most, whatever the source has. A
// target that was there before is left alone; a partial one made here is removed.
bool CopyFileExclusive(const std::string& source, const std::string& target, std::string& reason) {
    // Opened without waiting: a FIFO would hold the open until a writer came.
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        reason = Reason(errno);
        return false;
    }
    struct stat kind;
    // The open descriptor is examined, not the path, so the file checked is the file read.
    const bool known = fstat(in, &kind) == 0;
    if (!known || !S_ISREG(kind.st_mode)) {
        reason = Reason(known && S_ISDIR(kind.st_mode) ? EISDIR : EINVAL);
        close(in);
        return false;
    }
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        reason = Reason(errno);
        close(in);
        return false;
    }
    bool ok = CopyBytes(in, out, false, reason);
    // Closing can report a late write error; an earlier reason is kept.
    if (close(out) != 0 && ok) {
        reason = Reason(errno);
        ok = false;
    }
    close(in);
    if (!ok) unlink(target.c_str());
    return ok;
}

bool MoveFileNoReplace(const std::string& source, const std::string& target, std::string& reason) {
    // The mode a newly created file would get: umask 022 gives 0644. It replaces the source's own
    // mode, such as the 0600 from CopyFileExclusive.
    const mode_t mode = mode_t(0666 & ~CurrentUmask());
    if (RenameNoReplace(source, target) == 0) {
        chmod(target.c_str(), mode);
        return true;
    }
    if (errno != EXDEV) {
        reason = Reason(errno);
        return false;
    }
    // Across file systems: an exclusive temporary beside the target, then
    // the same never-replacing rename.
    struct stat existing;
    // Spares a useless copy. lstat counts a dangling link as existing too; a target appearing
    // later is still refused by the final rename.
    if (lstat(target.c_str(), &existing) == 0) {
        reason = Reason(EEXIST);
        errno = EEXIST;
        return false;
    }
    const std::string folder = FolderOf(target);
    std::string temporary;
    int out = -1;
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "/.part-%d-%u-%lld", int(getpid()), unsigned(counter.fetch_add(1)),
                      static_cast<long long>(NowMilliseconds() % 100000));
        temporary = folder + suffix;
        out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try, with the next counter value.
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        reason = Reason(errno);
        return false;
    }
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    if (!ok) reason = Reason(errno);
    if (ok) ok = CopyBytes(in, out, true, reason);
    if (in >= 0) close(in);
    if (close(out) != 0 && ok) {
        reason = Reason(errno);
        ok = false;
    }
    if (ok) {
        // An injected EXDEV has done its work by now and would make this second rename fail as
        // well.
        const int saved = g_renameFailure.exchange(0);  // the copy is on the target's device
        const int placed = RenameNoReplace(temporary, target);
        const int error = errno;
        g_renameFailure.store(saved);
        if (placed != 0) {
            reason = Reason(error);
            errno = error;
            ok = false;
        }
    }
    if (!ok) {
        // unlink may overwrite errno, so the value is kept for the caller.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    fchmodat(AT_FDCWD, target.c_str(), mode, 0);
    // Removed last, once the copy is flushed and in place, so an earlier failure leaves the source
    // whole.
    unlink(source.c_str());
    return true;
}

// mkdtemp fills in the six X characters and creates the folder with mode 0700. `path` is set only
// on success.
bool CreatePrivateFolder(const std::string& prefix, std::string& path, std::string& reason) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string pattern = base + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        reason = Reason(errno);
        return false;
    }
    path = pattern;
    return true;
}

// Keeps the folder itself. An entry that cannot be removed makes the answer false, but the
// remaining ones are still tried.
bool EmptyFolder(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    bool ok = true;
    for (const fs::directory_entry& entry : it) {
        std::error_code removeError;
        fs::remove_all(entry.path(), removeError);  // never follows a link
        ok = ok && !removeError;
    }
    return ok;
}

// A folder that already exists counts as success, also when reached through a link.
bool CreateFolderWithParents(const std::string& folder, std::string& reason) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    if (!fs::is_directory(folder, ec)) {
        reason = Reason(ENOTDIR);
        return false;
    }
    return true;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return self.parent_path().string();
}

// umask() can be read only by setting it, which would disturb other threads creating files. The
// "Umask:" line is read as octal instead, so "0022" gives 022, also the answer when the line is
// not found.
uint32_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return uint32_t(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

}  // namespace platform
