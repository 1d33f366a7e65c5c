/*
 * Loads the two DLLs from the program's own folder, resolves their exports into function pointers,
 * and supplies the threads and pack paths that tests share. Each load first drops what was held
 * and unloads again if an export is missing, so a module ends up either complete or empty.
 * runOnThreads combines SystemThread with a Signal to release its bodies together.
 */
#include "tests/windows/filter_module.h"

#include <memory>
#include <utility>
#include <vector>

namespace ovpcd_test {

namespace {

std::string lastErrorText(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// A function-local static is built on first use, so it does not depend on initialisation order
// between source files.
std::string& packPathStorage() {
    static std::string path;
    return path;
}

}  // namespace

std::string programFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    size_t cut = folder.find_last_of("\\/");
    // Keeps the separator: "C:\t\a.exe" gives "C:\t\", and a path without one gives an empty
    // string.
    return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

FARPROC procByOrdinal(HMODULE module, int ordinal) {
    // The ordinal travels in the low word of the name pointer, which is how GetProcAddress tells
    // it from a name.
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

bool FilterModule::load(std::string& why) {
    unload();
    std::string path = programFolder() + "OVPCD.DLL";
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        why = lastErrorText(("LoadLibrary(" + path + ")").c_str());
        return false;
    }
    info = asFunction<FltInfoFn>(procByOrdinal(module_, OVPCD_ORD_INFO));
    load_ = asFunction<FltLoadFn>(procByOrdinal(module_, OVPCD_ORD_LOAD));
    save = asFunction<FltSaveFn>(procByOrdinal(module_, OVPCD_ORD_SAVE));
    getRes = asFunction<FltGetResFn>(procByOrdinal(module_, OVPCD_ORD_GET_RES));
    enumDimensions =
        asFunction<FltEnumDimensionsFn>(procByOrdinal(module_, OVPCD_ORD_ENUM_DIMENSIONS));
    getDimension = asFunction<FltGetDimensionFn>(procByOrdinal(module_, OVPCD_ORD_GET_DIMENSION));
    if (info == nullptr || load_ == nullptr || save == nullptr || getRes == nullptr ||
        enumDimensions == nullptr || getDimension == nullptr) {
        why = "OVPCD.DLL lacks an operation at its ordinal";
        unload();
        return false;
    }
    return true;
}

void FilterModule::unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    // Clearing the handle lets the destructor run after an explicit unload without freeing the
    // library twice.
    module_ = nullptr;
    info = nullptr;
    load_ = nullptr;
    save = nullptr;
    getRes = nullptr;
    enumDimensions = nullptr;
    getDimension = nullptr;
}

bool KernelModule::load(std::string& why) {
    unload();
    std::string path = programFolder() + "OVKERN.DLL";
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        why = lastErrorText(("LoadLibrary(" + path + ")").c_str());
        return false;
    }
    liveBlocks_ = asFunction<int32_t (*)()>(GetProcAddress(module_, "KernLiveBlocks"));
    openFiles_ = asFunction<int32_t (*)()>(GetProcAddress(module_, "KernOpenFiles"));
    if (liveBlocks_ == nullptr || openFiles_ == nullptr) {
        why = "OVKERN.DLL lacks KernLiveBlocks or KernOpenFiles";
        unload();
        return false;
    }
    return true;
}

void KernelModule::unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
    liveBlocks_ = nullptr;
    openFiles_ = nullptr;
}

SystemThread::SystemThread(std::function<void()> body) : body_(std::move(body)) {
    // The new thread may run before this constructor returns; body_ is already set by then, and
    // the destructor joins before the object goes.
    handle_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
}

DWORD WINAPI SystemThread::run(LPVOID self) {
    static_cast<SystemThread*>(self)->body_();
    return 0;
}

void SystemThread::join() {
    // Covers both a thread that was never made and a second join.
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
}

bool runOnThreads(int count, const std::function<void(int)>& body) {
    Signal go;
    bool all = true;
    std::vector<std::unique_ptr<SystemThread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<SystemThread>([&go, &all, &body, i] {
            // The wait comes first: all is a plain bool, written only before the signal opens.
            if (go.wait() && all) body(i);
        }));
        if (!threads.back()->started()) all = false;
    }
    // Opened even after a failed start, or the threads already made would wait out the full
    // minute.
    go.open();
    // The threads hold references to go, all and body, so they must end before this returns.
    for (auto& thread : threads) thread->join();
    return all;
}

const std::string& packPath() {
    return packPathStorage();
}

void setPackPath(std::string path) {
    packPathStorage() = std::move(path);
}

namespace {

std::string& codedStorage(int which) {
    static std::string paths[2];
    return paths[which];
}

}  // namespace

const std::string& codedPackPath() {
    return codedStorage(0);
}

const std::string& reorderedPackPath() {
    return codedStorage(1);
}

void setCodedPackPaths(std::string coded, std::string reordered) {
    // An empty argument keeps the earlier path, unlike setPackPath, which overwrites it.
    if (!coded.empty()) codedStorage(0) = std::move(coded);
    if (!reordered.empty()) codedStorage(1) = std::move(reordered);
}

}  // namespace ovpcd_test
