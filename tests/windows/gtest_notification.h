// GoogleTest's thread support takes one small class, Notification, from
// std::mutex and std::condition_variable, which this toolchain's thread
// model lacks; its other thread parts use the system's own calls. This
// header, included ahead of every GoogleTest source, gives it that class on
// a system event instead.
#ifndef OVPCD_TESTS_WINDOWS_GTEST_NOTIFICATION_H
#define OVPCD_TESTS_WINDOWS_GTEST_NOTIFICATION_H

#ifdef __cplusplus
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    ~Notification() {
        if (event_ != nullptr) CloseHandle(event_);
    }
    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing
#endif

#endif
