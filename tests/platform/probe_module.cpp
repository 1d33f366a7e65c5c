// A module with a DllMain that records every call and can be told to
// refuse its process attach. Like the filter it holds one kernel slot; at
// thread detach it records the ending thread's value in it, and then tries
// to enrol the thread again, which must not bring a second thread detach.
#include <unistd.h>

#include <cstdint>

#include "filter/ovpcd.h"
#include "platform/linux/ovmodule.h"
#include "services/kern.h"
#include "tests/platform/probe_recorder.h"

#ifndef PROBE_NAME
#define PROBE_NAME 'A'
#endif

namespace {

int32_t slot = -1;

void record(unsigned long reason, void* module, void* value) {
    ProbeEvent event{reason, module, static_cast<long>(gettid()), value, PROBE_NAME};
    ProbeRecord(&event);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t ProbeSlot(void) {
    return slot;
}

__attribute__((visibility("default"))) int DllMain(void* module, unsigned long reason, void*) {
    switch (reason) {
    case OVPCD_PROCESS_ATTACH:
        record(reason, module, nullptr);
        if (ProbeRefuse() != 0) return 0;
        slot = KernSlotAlloc();
        return slot >= 0 ? 1 : 0;
    case OVPCD_THREAD_DETACH:
        record(reason, module, KernSlotGet(slot));
        KernSlotSet(slot, nullptr);
        OvThreadTouch();
        return 1;
    case OVPCD_PROCESS_DETACH:
        record(reason, module, KernSlotGet(slot));
        KernSlotRelease(slot);
        slot = -1;
        return 1;
    default:
        record(reason, module, nullptr);
        return 1;
    }
}

}  // extern "C"
