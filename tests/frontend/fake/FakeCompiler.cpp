// Stands in for quirepress in the runner's tests. It acts by its input's
// name: "ok" writes a book and exits 0, "warn" a book and 1, "error" prints
// an error line and exits 2, "full" an error line with its detail line and
// exits 2, "crash" aborts, "hang" sleeps until killed
// ("stubborn" also ignores SIGTERM),
// "nobook" exits 0 without a book, "big" writes a 3 MB book, "gate" waits
// (up to 20 s) until the file named by FAKE_COMPILER_GATE exists and then
// acts on the rest of its name. It appends
// what it was given (arguments, working folder, TMPDIR, open descriptors) to
// the file named by FAKE_COMPILER_RECORD.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const std::string input = argc > 1 ? argv[1] : "";
    // Before anything is recorded: a test that waits for the record knows
    // the signal is ignored by then.
    if (input.find("stubborn") != std::string::npos) signal(SIGTERM, SIG_IGN);
    // Descriptors first: the record's own stream must not count.
    int descriptors = -1;
    if (DIR* fds = opendir("/proc/self/fd")) {
        descriptors = 0;
        while (dirent* e = readdir(fds)) descriptors += e->d_name[0] != '.';
        closedir(fds);
        --descriptors;  // the listing's own
    }
    if (const char* recordPath = std::getenv("FAKE_COMPILER_RECORD")) {
        std::ofstream record(recordPath, std::ios::app);
        record << "argc=" << argc;
        for (int i = 1; i < argc; ++i) record << " arg=" << argv[i];
        char cwd[4096] = "";
        record << " cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?");
        const char* tmp = std::getenv("TMPDIR");
        record << " tmpdir=" << (tmp ? tmp : "");
        record << " fds=" << descriptors;
        record << " pgid-is-pid=" << (getpgrp() == getpid()) << " pid=" << getpid() << "\n";
    }
    const size_t slash = input.find_last_of('/');
    const std::string name = input.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.find_last_of('.');
    const std::string book = (slash == std::string::npos ? std::string() : input.substr(0, slash + 1)) +
                             name.substr(0, dot) + ".ruxa";
    auto writeBook = [&](size_t bytes) {
        std::ofstream out(book, std::ios::binary);
        std::string content = "BOOK:" + name;
        content.resize(std::max(bytes, content.size()), 'x');
        out << content;
    };
    std::printf("Info(quirepress): converting %s\n", name.c_str());
    std::fflush(stdout);
    if (name.find("gate") != std::string::npos) {
        const char* gate = std::getenv("FAKE_COMPILER_GATE");
        for (int i = 0; gate && i < 2000 && access(gate, F_OK) != 0; ++i) usleep(10000);
    }
    if (name.find("hang") != std::string::npos) {
        if (fork() == 0) {  // a second member of the group
            for (;;) pause();
        }
        for (;;) pause();
    }
    if (name.find("crash") != std::string::npos) std::abort();
    if (name.find("full") != std::string::npos) {
        std::printf("Error(rovaze): Could not unpack ePub file\n      in file: %s (No space left on device)\n"
                    "Info(rovaze): RUXA File could not be generated because of errors!\n",
                    name.c_str());
        return 2;
    }
    if (name.find("error") != std::string::npos) {
        std::printf("Warning(parsing): something odd\nError(core): The file cannot be read: %s\n", name.c_str());
        return 2;
    }
    if (name.find("nobook") != std::string::npos) return 0;
    if (name.find("big") != std::string::npos) {
        writeBook(3 << 20);
        return 0;
    }
    writeBook(0);
    return name.find("warn") != std::string::npos ? 1 : 0;
}
