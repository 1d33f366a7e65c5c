// The temporary files in flight and the signals that stop the host.
#include "host/stop_signals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace pcdhost {

namespace {

namespace fs = std::filesystem;

using NativeChar = fs::path::value_type;
constexpr size_t kNameCapacity = kInFlightNameCapacity;

// The temporary files in flight, for the signal handler: a fixed table
// that it can walk without taking a lock or allocating. A writer fills a
// slot's name and makes it live before it creates the file, so that no
// file is ever in flight unseen; the handler removes the live ones (a name
// not created yet is just not there). One slot per converting thread
// suffices (at most 1024 of them).
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    int folder = 0;  // set with the name; zero here keeps the table in zero pages
    NativeChar name[kNameCapacity]{};
};
constexpr size_t kSlotCount = 1040;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
// Constant-initialised, so the table lies in zero pages that nothing
// touches until a slot is used: a dynamic initialiser would write every
// slot (4 MiB of page faults) before main on every run.
constinit std::array<Slot, kSlotCount> slots{};

}  // namespace

int claimInFlight(const fs::path& path, int folder) {
    const auto& name = path.native();
    if (name.size() >= kNameCapacity) return -1;
    for (size_t i = 0; i < kSlotCount; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slots[i].name, name.c_str(), (name.size() + 1) * sizeof(NativeChar));
        slots[i].folder = folder;
        slots[i].state.store(kLive);
        return static_cast<int>(i);
    }
    return -1;
}

void releaseInFlight(int slot) {
    if (slot >= 0) slots[static_cast<size_t>(slot)].state.store(kFree);
}

namespace {

// The first SIGINT or SIGTERM that came while a batch may stop between
// its files, and how many such batches run.
std::atomic<int> stopSignal{0};
std::atomic<int> stoppableBatches{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets these");

extern "C" void onStopSignal(int signal) {
    // In a batch, the first signal stops it between files: the writers in
    // flight find their temporary files gone and put nothing in place. The
    // stop is marked before the files go, so that a writer that finds its
    // file gone already knows why.
    int none = 0;
    const bool stopBatch =
        stoppableBatches.load() > 0 && stopSignal.compare_exchange_strong(none, signal);
    for (Slot& slot : slots) {
        if (slot.state.load() != kLive) continue;
#if defined(_WIN32)
        _wunlink(slot.name);
#else
        ::unlinkat(slot.folder, slot.name, 0);
#endif
    }
    if (stopBatch) {
#if defined(_WIN32)
        // This runtime puts the default back before it calls a handler.
        std::signal(signal, onStopSignal);
#endif
        return;
    }
    // Else (or at the second one) the program ends at once, by the same
    // signal, as if it had not been caught.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int stopRequested() {
    return stopSignal.load();
}

const char* signalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
#if !defined(_WIN32)
    if (signal == SIGHUP) return "SIGHUP";
    if (signal == SIGQUIT) return "SIGQUIT";
#endif
#if defined(_WIN32)
    if (signal == SIGBREAK) return "SIGBREAK";
#endif
    return "a signal";
}

StoppableBatch::StoppableBatch() {
    stoppableBatches.fetch_add(1);
}

StoppableBatch::~StoppableBatch() {
    stoppableBatches.fetch_sub(1);
}

void endByStopSignal(int signal) {
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(_WIN32)
    std::_Exit(128 + signal);
#else
    // Ended by the signal itself, so that a calling shell or script sees
    // an interrupted program (status 128 + the signal) and stops too.
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
#endif
}

void installSignalHandling() {
#if defined(_WIN32)
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) {
        if (std::signal(signal, onStopSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
    }
#else
    std::signal(SIGPIPE, SIG_IGN);
    // A file past `ulimit -f` fails its write with EFBIG, said as the
    // failure of that output; the others go on.
    std::signal(SIGXFSZ, SIG_IGN);
    // A closed terminal or a quit key ends the run as an interrupt does:
    // the files in flight go first (no core file of a host that was told
    // to quit is of use to anyone).
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
#endif
}

}  // namespace pcdhost
