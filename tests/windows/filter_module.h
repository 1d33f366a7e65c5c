// The filter DLL as a host reaches it: LoadLibrary, then every operation by
// its export ordinal, never by name. Also the kernel stand-in's leak
// counters, which a test reads around the filter's calls.
#ifndef OVPCD_TESTS_WINDOWS_FILTER_MODULE_H
#define OVPCD_TESTS_WINDOWS_FILTER_MODULE_H

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "filter/ovpcd.h"

namespace ovpcd_test {

// Folder of the running program, with a trailing separator: the build puts
// every DLL beside the programs, where the loader looks first.
std::string programFolder();

// GetProcAddress by ordinal, as the wanted function type (null if absent).
FARPROC procByOrdinal(HMODULE module, int ordinal);

template <typename Fn>
Fn asFunction(FARPROC proc) {
    // Through void(*)(), which converts to and from every function type.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

class FilterModule {
public:
    FilterModule() = default;
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;
    ~FilterModule() { unload(); }

    // Loads OVPCD.DLL and fetches the six operations by ordinal. False,
    // with the reason in `why`, when the load is refused or one is missing.
    bool load(std::string& why);
    void unload();
    bool loaded() const { return module_ != nullptr; }
    HMODULE handle() const { return module_; }

    FltInfoFn info = nullptr;
    FltLoadFn load_ = nullptr;
    FltSaveFn save = nullptr;
    FltGetResFn getRes = nullptr;
    FltEnumDimensionsFn enumDimensions = nullptr;
    FltGetDimensionFn getDimension = nullptr;

private:
    HMODULE module_ = nullptr;
};

// OVKERN.DLL held loaded by the test itself, so that its counters survive
// the filter's unload, with the two counters it exports by name.
class KernelModule {
public:
    KernelModule() = default;
    KernelModule(const KernelModule&) = delete;
    KernelModule& operator=(const KernelModule&) = delete;
    ~KernelModule() { unload(); }

    bool load(std::string& why);
    void unload();

    // Blocks from KernBufferAlloc and KernCellAlloc not yet freed.
    int32_t liveBlocks() const { return liveBlocks_(); }
    // Kernel file handles not yet closed.
    int32_t openFiles() const { return openFiles_(); }

private:
    HMODULE module_ = nullptr;
    int32_t (*liveBlocks_)() = nullptr;
    int32_t (*openFiles_)() = nullptr;
};

// A manual-reset event: one thread opens it, any number wait for it.
class Signal {
public:
    Signal() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() {
        if (event_ != nullptr) CloseHandle(event_);
    }
    void open() { SetEvent(event_); }
    // False when it stays shut for a minute: the peer is stuck or gone, and
    // the waiting test fails instead of hanging.
    bool wait() { return WaitForSingleObject(event_, 60000) == WAIT_OBJECT_0; }

private:
    HANDLE event_;
};

// A system thread (CreateThread, as a Windows host makes them) running
// `body`; join() returns once the thread has ended, its thread detach
// notifications included.
class SystemThread {
public:
    explicit SystemThread(std::function<void()> body);
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;
    ~SystemThread() { join(); }
    bool started() const { return handle_ != nullptr; }
    void join();

private:
    static DWORD WINAPI run(LPVOID self);
    std::function<void()> body_;
    HANDLE handle_ = nullptr;
};

// Runs body(0) ... body(count - 1), each on a system thread of its own,
// released together, and returns when all have ended. False if a thread
// could not be made (none of the bodies ran then).
bool runOnThreads(int count, const std::function<void(int)>& body);

// The Photo CD pack that the test run was given (--pack=PATH), or empty.
const std::string& packPath();
void setPackPath(std::string path);

// Two packs of every level and one size, the second with the coded rows in
// the reverse order (the same picture), that the run was given
// (--coded-pack=PATH, --reordered-pack=PATH), or empty.
const std::string& codedPackPath();
const std::string& reorderedPackPath();
void setCodedPackPaths(std::string coded, std::string reordered);

}  // namespace ovpcd_test

#endif
