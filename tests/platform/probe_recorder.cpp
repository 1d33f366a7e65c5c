/*
 * Keeps one list of events that any thread may append to, with an atomic flag beside it that makes
 * a probe's process attach fail. DllMain asks ProbeRefuse and stores through ProbeRecord;
 * ProbeReset clears both list and flag, and events are then read back by count and index.
 */
#include "tests/platform/probe_recorder.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex eventLock;
std::vector<ProbeEvent>* events = new std::vector<ProbeEvent>;  // outlives every thread
std::atomic<int> refuse{0};

}  // namespace

extern "C" {

PROBE_API void ProbeReset(void) {
    std::lock_guard<std::mutex> guard(eventLock);
    events->clear();
    refuse = 0;
}

PROBE_API void ProbeSetRefuse(int value) {
    refuse = value;
}

PROBE_API int ProbeRefuse(void) {
    return refuse;
}

PROBE_API void ProbeRecord(const ProbeEvent* event) {
    std::lock_guard<std::mutex> guard(eventLock);
    events->push_back(*event);
}

PROBE_API int ProbeEventCount(void) {
    std::lock_guard<std::mutex> guard(eventLock);
    return static_cast<int>(events->size());
}

PROBE_API int ProbeEventAt(int index, ProbeEvent* event) {
    std::lock_guard<std::mutex> guard(eventLock);
    // Checked under the same lock as the copy, since a reset may have emptied the list after the
    // caller took its count.
    if (index < 0 || static_cast<size_t>(index) >= events->size()) return 0;
    *event = (*events)[static_cast<size_t>(index)];
    return 1;
}

}  // extern "C"
