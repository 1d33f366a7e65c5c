// Runs one command and prints what it cost: wall time, CPU time (user and
// system) and peak resident set, taken from the child's own resource usage
// with microsecond resolution (/usr/bin/time gives hundredths of a second,
// too coarse for a command of a few milliseconds).
//
//   runstat [--show] COMMAND [ARG...]
//
// Prints one line on standard output:
//
//   wall_us user_us sys_us maxrss_kib exit_status voluntary involuntary
//
// The last two count the command's context switches: voluntary ones when
// it waited (for a lock, a file, a child), involuntary ones when the system
// took the core away for something else (another program on a busy core).
// The command's standard input is /dev/null; its standard output and error
// go to /dev/null too, unless --show is given. The exit status is the
// command's, or 128 + the signal that ended it; runstat itself exits with
// that status, or 127 when the command could not be started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

long long microseconds(const timeval& value) {
    return static_cast<long long>(value.tv_sec) * 1000000LL + value.tv_usec;
}

long long nowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

int usage() {
    std::fprintf(stderr, "usage: runstat [--show] COMMAND [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool show = false;
    if (first < argc && std::strcmp(argv[first], "--show") == 0) {
        show = true;
        ++first;
    }
    if (first >= argc) return usage();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!show) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }

    const long long start = nowMicroseconds();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[first], &actions, nullptr, argv + first, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "runstat: cannot start %s: %s\n", argv[first], std::strerror(spawned));
        return 127;
    }

    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const long long wall = nowMicroseconds() - start;
    if (waited != child) {
        std::fprintf(stderr, "runstat: lost the command: %s\n", std::strerror(errno));
        return 127;
    }

    int exitStatus = 0;
    if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exitStatus = 128 + WTERMSIG(status);
    // ru_maxrss is in KiB on Linux.
    std::printf("%lld %lld %lld %ld %d %ld %ld\n", wall, microseconds(usage.ru_utime),
                microseconds(usage.ru_stime), usage.ru_maxrss, exitStatus, usage.ru_nvcsw,
                usage.ru_nivcsw);
    return exitStatus;
}
