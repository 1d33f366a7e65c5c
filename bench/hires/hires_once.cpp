// One 16Base decode in a fresh process, as a command-line run does it: open,
// select, read the whole picture strip by strip, close. Prints the wall time
// of select + read, the minor page faults they took, and the process's peak
// resident memory, whose part above the idle process is the library's own
// footprint (the strips are small).
//
//   hires_once PACK [RUNS [FILES]]   (pin it with taskset; OVPCD_DECODE_THREADS
//                                     caps the decode threads)
//
// RUNS fresh processes are started (default 11) and their medians printed.
// With FILES above 1 each process decodes the pack that many times in a row,
// as a batch does, and the figures are those of its last decode: what a file
// costs once the library has decoded others.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/pcdlib/runtime/walkcache.h"
#include "services/pcdlib.h"

namespace {

struct Run {
    double ms = 0;
    double selectMs = 0;     // open and select: the walk
    double firstReadMs = 0;  // the first strip: the decode
    double restMs = 0;       // the other strips: colour conversion
    long faults = 0;
    long peakKiB = 0;
    long idleKiB = 0;
};

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// In the child: the decodes, the last one's figures written to fd.
int once(const char* file, int files, int fd) {
    for (int i = 1; i < files; ++i) {
        PcdHandle handle = nullptr;
        const LevelRect pixel{0, 0, 1, 1};
        uint8_t bgr[3];
        if (PcdOpen(file, &handle) != 0 || PcdSelectLevel(handle, 5) != 0 ||
            PcdReadArea(handle, &pixel, bgr, 3) != 0) {
            return 1;
        }
        PcdClose(handle);
    }
    // Each decode as of another file: not from the walk of the one before.
    pcd::emptyWalkCache();
    constexpr int32_t kW = 3072, kH = 2048, kStrip = 16;
    std::vector<uint8_t> strip(size_t{3} * kW * kStrip);
    Run run;
    run.idleKiB = peakKiB();
    const long faults = minorFaults();
    const auto start = std::chrono::steady_clock::now();
    PcdHandle handle = nullptr;
    if (PcdOpen(file, &handle) != 0 || PcdSelectLevel(handle, 5) != 0) return 1;
    const auto selected = std::chrono::steady_clock::now();
    auto firstRead = selected;
    for (int32_t top = 0; top < kH; top += kStrip) {
        const LevelRect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(top + kStrip),
                             static_cast<int16_t>(kW)};
        if (PcdReadArea(handle, &rect, strip.data(), 3 * kW) != 0) return 1;
        if (top == 0) firstRead = std::chrono::steady_clock::now();
    }
    const auto end = std::chrono::steady_clock::now();
    using Ms = std::chrono::duration<double, std::milli>;
    run.selectMs = Ms(selected - start).count();
    run.firstReadMs = Ms(firstRead - selected).count();
    run.restMs = Ms(end - firstRead).count();
    run.faults = minorFaults() - faults;
    PcdClose(handle);
    run.ms = std::chrono::duration<double, std::milli>(end - start).count();
    run.peakKiB = peakKiB();
    return write(fd, &run, sizeof run) == static_cast<ssize_t>(sizeof run) ? 0 : 1;
}

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hires_once PACK [RUNS [FILES]]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    std::vector<double> ms, selectMs, firstReadMs, restMs;
    std::vector<long> faults, peak, idle;
    for (int i = 0; i < runs; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            _exit(once(argv[1], files, fds[1]));
        }
        close(fds[1]);
        Run run;
        const bool got = read(fds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "hires_once: the decode failed\n");
            return 1;
        }
        ms.push_back(run.ms);
        selectMs.push_back(run.selectMs);
        firstReadMs.push_back(run.firstReadMs);
        restMs.push_back(run.restMs);
        faults.push_back(run.faults);
        peak.push_back(run.peakKiB);
        idle.push_back(run.idleKiB);
    }
    std::printf(
        "16Base select+read: %.1f ms median of %d (select %.1f, first strip %.1f, other "
        "strips %.1f), %ld minor faults, peak RSS %ld KiB (%ld KiB before the decode)\n",
        median(ms), runs, median(selectMs), median(firstReadMs), median(restMs), median(faults),
        median(peak), median(idle));
    return 0;
}
