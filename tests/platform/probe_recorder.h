// What the probe modules' DllMain saw: a record shared by the test and the
// modules it loads (both link this library, so there is one record).
#ifndef OVPCD_TESTS_PLATFORM_PROBE_RECORDER_H
#define OVPCD_TESTS_PLATFORM_PROBE_RECORDER_H

#define PROBE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProbeEvent {
    unsigned long reason; /* OVPCD_PROCESS_ATTACH, ... */
    void* module;         /* the module handle DllMain was given */
    long thread;          /* kernel thread id of the calling thread */
    void* slotValue;      /* the thread's value in the module's slot */
    int probe;            /* which probe module: 'A' or 'B' */
} ProbeEvent;

PROBE_API void ProbeReset(void);
/* While set, process attach returns 0. */
PROBE_API void ProbeSetRefuse(int refuse);
PROBE_API int ProbeRefuse(void);
PROBE_API void ProbeRecord(const ProbeEvent* event);
PROBE_API int ProbeEventCount(void);
/* Copies event `index` out; 0 when there is no such event. */
PROBE_API int ProbeEventAt(int index, ProbeEvent* event);

#ifdef __cplusplus
}
#endif

#endif
