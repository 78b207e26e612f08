#pragma once
// Child processes, and the file moves and folders that a batch of them
// needs: start a program with an argument vector (never a command line to
// quote) in a process group of its own, wait for it while watching for a
// stop request, stop its whole group; move a file without ever replacing
// what is at the target; a private temporary folder; the folder of the
// running executable.
//
// Every function answers false or -1 on failure and puts the system's reason
// (strerror text) into `reason` where it takes one.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct SpawnRequest {
    std::string program;                 // the executable's path
    std::vector<std::string> arguments;  // after argv[0], which is `program`
    std::string workingFolder;           // empty: ours
    // Set in the child's environment (ours otherwise); an existing variable
    // of the same name is replaced.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string inputPath = "/dev/null";
    // Standard output and error, created or emptied (owner-only); empty:
    // /dev/null.
    std::string outputPath;
};

// A started child. Owned: the destructor of a running child stops its group
// and reaps it, so no child outlives its owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program in a new process group; no descriptor but the
    // three standard ones is inherited. False with the reason.
    bool Start(const SpawnRequest& request, std::string& reason);
    // Waits until the child ends or `stopFd` (-1: none) becomes readable.
    // On a stop, the group gets SIGTERM and, after `graceMilliseconds`,
    // SIGKILL. Either way the child is reaped and whatever else is left in
    // its group is killed. Answers the wait status (as waitpid gives it),
    // with `stopped` telling whether a stop ended it; -1 when there is no
    // child.
    int Wait(int stopFd, int graceMilliseconds, bool& stopped);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    void KillGroupAndReap(int& status);

    pid_t pid_ = -1;
    int pidFd_ = -1;
};

// Moves a file to `target` unless something exists there (errno EEXIST
// then): a rename that never replaces, or a link and unlink where the file
// system offers no such rename; across file systems a copy into an
// exclusive temporary file beside the target, flushed to disk, then put in
// place the same way, and the source removed. A failed copy leaves nothing
// at the target or beside it. The moved file gets mode 0666 less the
// process's umask.
bool MoveFileNoReplace(const std::string& source, const std::string& target, std::string& reason);

// Copies a file to `target`, which must not exist (created exclusively,
// owner-only); a failed copy removes its partial target. Only a regular
// file is copied, and the source is opened without waiting: a folder fails
// with EISDIR's reason, a FIFO, socket or device with EINVAL's.
bool CopyFileExclusive(const std::string& source, const std::string& target, std::string& reason);

// Creates a new owner-only folder named `prefix` + a unique suffix in the
// temporary folder ($TMPDIR, else /tmp); the path without a final "/".
bool CreatePrivateFolder(const std::string& prefix, std::string& path, std::string& reason);

// Removes everything inside the folder, never following a link; the folder
// itself stays. False when something could not be removed.
bool EmptyFolder(const std::string& folder);

// Creates the folder with its missing parents (0777 less the umask).
bool CreateFolderWithParents(const std::string& folder, std::string& reason);

// The folder of the running executable, without a final "/".
std::string ExecutableFolder();

// The process's umask, read without changing it.
uint32_t CurrentUmask();

// Test hooks: the next renames fail with this errno (0: none), and a
// cross-device copy fails after this many bytes (-1: never).
void SetRenameFailureForTesting(int error);
void SetCopyFailureAfterForTesting(int64_t bytes);

}  // namespace platform
