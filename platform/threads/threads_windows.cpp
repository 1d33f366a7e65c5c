// The threads layer on the Windows API (the cross toolchain's C++ runtime
// has no thread support of its own).
#include <windows.h>

#include "platform/threads/threads.h"

namespace ovthread {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

SRWLOCK* srw(void*& native) {
    return reinterpret_cast<SRWLOCK*>(&native);
}

CONDITION_VARIABLE* cv(void*& native) {
    return reinterpret_cast<CONDITION_VARIABLE*>(&native);
}

}  // namespace

unsigned processorsAllowed() {
    // The processors of the process's affinity mask (of its processor
    // group), not all those of the machine.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

void Lock::lock() {
    AcquireSRWLockExclusive(srw(native_));
}

void Lock::unlock() {
    ReleaseSRWLockExclusive(srw(native_));
}

void Condition::wait(Lock& held) {
    SleepConditionVariableSRW(cv(native_), srw(held.native_), INFINITE, 0);
}

bool Condition::waitFor(Lock& held, unsigned milliseconds) {
    return SleepConditionVariableSRW(cv(native_), srw(held.native_), milliseconds, 0) != 0;
}

void Condition::wakeAll() {
    WakeAllConditionVariable(cv(native_));
}

void Condition::wakeOne() {
    WakeConditionVariable(cv(native_));
}

struct ThreadEntry {
    static DWORD WINAPI main(LPVOID argument) {
        auto& self = *static_cast<Thread*>(argument);
        self.outcome_ = guarded(self.work_);
        return 0;
    }
};

bool Thread::start(std::function<void()> work) {
    join();
    work_ = std::move(work);
    outcome_ = Outcome::Done;
    HANDLE thread = CreateThread(nullptr, kThreadStackBytes, &ThreadEntry::main, this,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    native_ = thread;
    running_ = true;
    return true;
}

Outcome Thread::join() {
    if (running_) {
        running_ = false;
        WaitForSingleObject(static_cast<HANDLE>(native_), INFINITE);
        CloseHandle(static_cast<HANDLE>(native_));
    }
    return outcome_;
}

namespace {

struct PoolStart {
    void (*entry)(void*);
    void* argument;
    HMODULE module;  // the reference the worker holds while it runs
};

DWORD WINAPI poolMain(LPVOID argument) {
    const PoolStart start = *static_cast<PoolStart*>(argument);
    delete static_cast<PoolStart*>(argument);
    (void)guarded([&] { start.entry(start.argument); });
    // Drops the reference outside the module's code: it may be unmapped
    // the moment it is gone.
    FreeLibraryAndExitThread(start.module, 0);
    return 0;
}

}  // namespace

bool PoolThread::start(void (*entry)(void*), void* argument) {
    // The reference is taken here, before the thread exists, so that a
    // worker never runs in a module that could go while it starts.
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&poolMain), &self) == 0)
        return false;
    auto* start = new (std::nothrow) PoolStart{entry, argument, self};
    if (start == nullptr) {
        FreeLibrary(self);
        return false;
    }
    HANDLE thread = CreateThread(nullptr, kThreadStackBytes, &poolMain, start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        delete start;
        FreeLibrary(self);
        return false;
    }
    CloseHandle(thread);
    started_ = true;
    return true;
}

void PoolThread::join() {
    started_ = false;  // never joined: see the header
}

void lowerPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace ovthread
