// The temporary files in flight and the signals that stop the host: a
// write to a closed pipe is an error to report; SIGINT and SIGTERM remove
// the files in flight, then end the program or stop a batch.
#ifndef OVPCD_HOST_STOP_SIGNALS_H
#define OVPCD_HOST_STOP_SIGNALS_H

#include <cstddef>
#include <filesystem>

namespace pcdhost {

// The longest name, in the system's characters, that a file in flight may
// have, its NUL included.
#if defined(_WIN32)
inline constexpr size_t kInFlightNameCapacity = 1024;
#else
inline constexpr size_t kInFlightNameCapacity = 4096;
#endif
// The current folder, for claimInFlight (AT_FDCWD).
inline constexpr int kCurrentFolder = -100;

// Marks the file at `path` as in flight, before it is created, so that a
// stop signal removes it: the slot to release once it is put in place or
// gone, or -1 when the name is too long or every slot is taken. On POSIX a
// relative `path` is taken in the open folder `folder` (AT_FDCWD: the
// current one), which must stay open while the slot is held.
int claimInFlight(const std::filesystem::path& path, int folder = kCurrentFolder);
// -1 is ignored.
void releaseInFlight(int slot);

// Installs what the host needs of signals: a write to a closed pipe, or
// past the limit of a file's size, is an error to report, not the end of
// the program; SIGINT, SIGTERM, SIGHUP and SIGQUIT first remove the
// temporary files in flight, then end the program, or, while a
// StoppableBatch lives, stop the batch (a second one ends the program).
// Signals ignored at the start stay ignored.
void installSignalHandling();

// While one lives, the stop signals stop the work instead of ending the
// program: nothing new is begun, no temporary file is put in place, and the
// batch can say what it finished before endByStopSignal.
class StoppableBatch {
public:
    StoppableBatch();
    StoppableBatch(const StoppableBatch&) = delete;
    StoppableBatch& operator=(const StoppableBatch&) = delete;
    ~StoppableBatch();
};

// The signal that stopped the batch, or 0.
int stopRequested();
// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", ...
const char* signalName(int signal);
// Ends the program as that signal would have: status 128 + `signal`.
[[noreturn]] void endByStopSignal(int signal);

}  // namespace pcdhost

#endif
