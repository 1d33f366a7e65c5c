// The module life cycle: attach and its refusal, thread detach on the
// ending thread with its slot value still there, process detach at unload.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "platform/linux/ovmodule.h"
#include "services/kern.h"
#include "tests/platform/probe_recorder.h"

namespace {

using SlotFn = int32_t (*)(void);

// Reads the probes' record by index until ProbeEventAt answers 0. The result is a copy, so a test
// must call again to see what was recorded later. The tests rely on the order being that in which
// the events happened.
std::vector<ProbeEvent> events() {
    std::vector<ProbeEvent> all;
    ProbeEvent event;
    for (int i = 0; ProbeEventAt(i, &event) != 0; ++i) all.push_back(event);
    return all;
}

std::vector<ProbeEvent> eventsFor(unsigned long reason) {
    std::vector<ProbeEvent> chosen;
    for (const ProbeEvent& event : events()) {
        if (event.reason == reason) chosen.push_back(event);
    }
    return chosen;
}

long threadId() {
    // The kernel's thread id, in the type that the probe events carry, so the two can be compared
    // directly.
    return static_cast<long>(gettid());
}

// A thread that can be told when to end.
class Gate {
public:
    void open() { open_.store(true); }
    // Looks at the flag each millisecond. The flag stays set once opened, so a thread that arrives
    // after open() passes straight through and no wake-up can be missed.
    void wait() const {
        while (!open_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool> open_{false};
};

// Starts each test with an empty record and keeps one entry in loaded_ for every load still to be
// undone, so a test that stops at a failed ASSERT does not leave its modules loaded for the next
// one.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ProbeReset(); }

    void TearDown() override {
        // Calls OvModuleUnload directly, because the fixture's own unload() erases from loaded_
        // and would break this loop over it.
        for (OvModule* module : loaded_) OvModuleUnload(module);
        // The loader never announces a new thread.
        EXPECT_TRUE(eventsFor(OVPCD_THREAD_ATTACH).empty());
    }

    OvModule* load(const char* path) {
        // The buffer starts with text in it, so the check for an empty string shows that a
        // successful load clears the message.
        char error[256] = "unset";
        OvModule* module = OvModuleLoad(path, error, sizeof error);
        EXPECT_NE(module, nullptr) << error;
        EXPECT_STREQ(error, "");
        if (module != nullptr) loaded_.push_back(module);
        return module;
    }

    void unload(OvModule* module) {
        for (auto it = loaded_.begin(); it != loaded_.end(); ++it) {
            if (*it == module) {
                // Only one entry goes. Loading the same library twice gives the same pointer
                // twice, and erasing both would leave a load that TearDown no longer undoes.
                loaded_.erase(it);
                break;
            }
        }
        OvModuleUnload(module);
    }

    // Asks the probe itself for its slot through its export, so it can only be called while the
    // module is loaded. Tests that need the slot after an unload fetch it first.
    static int32_t slotOf(OvModule* module) {
        auto fn = reinterpret_cast<SlotFn>(OvModuleSymbol(module, "ProbeSlot"));
        EXPECT_NE(fn, nullptr);
        return fn != nullptr ? fn() : -1;
    }

    std::vector<OvModule*> loaded_;
};

TEST_F(ModuleTest, LoadAttachesOnceAndUnloadDetaches) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    std::vector<ProbeEvent> seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reason, static_cast<unsigned long>(OVPCD_PROCESS_ATTACH));
    EXPECT_EQ(seen[0].module, module);
    EXPECT_EQ(seen[0].thread, threadId());
    EXPECT_GE(slotOf(module), 0);

    int marker = 0;
    // The value is set on the thread that will unload, so the detach event can show that the slot
    // was still readable when process detach ran.
    KernSlotSet(slotOf(module), &marker);
    unload(module);
    seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].reason, static_cast<unsigned long>(OVPCD_PROCESS_DETACH));
    EXPECT_EQ(seen[1].module, module);
    EXPECT_EQ(seen[1].thread, threadId());
    EXPECT_EQ(seen[1].slotValue, &marker);
    // Closed for good: the library is no longer in the process.
    EXPECT_EQ(dlopen(PROBE_A_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(ModuleTest, RefusedAttachClosesTheLibraryAndSaysSo) {
    // Attach runs inside OvModuleLoad, so the refusal has to be arranged before the load.
    ProbeSetRefuse(1);
    char error[256] = "unset";
    EXPECT_EQ(OvModuleLoad(PROBE_A_PATH, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "process attach refused");
    std::vector<ProbeEvent> seen = events();
    // The attach is the only event: a module that refused it gets no process detach when it is
    // closed.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reason, static_cast<unsigned long>(OVPCD_PROCESS_ATTACH));
    EXPECT_EQ(dlopen(PROBE_A_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);

    // A refused module gets no thread detach either.
    std::thread([] { KernSlotGet(0); }).join();
    EXPECT_EQ(events().size(), 1u);

    // With the refusal lifted, the same library loads and unloads normally, so the failed load
    // left nothing that blocks a later one.
    ProbeSetRefuse(0);
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    unload(module);
    EXPECT_EQ(eventsFor(OVPCD_PROCESS_DETACH).size(), 1u);
}

TEST_F(ModuleTest, MissingLibraryGivesTheLoadersMessage) {
    char error[256] = "unset";
    EXPECT_EQ(OvModuleLoad("/nonexistent/libnothing.so", error, sizeof error), nullptr);
    // The wording belongs to the system's loader, so only the library's name is looked for in it.
    EXPECT_NE(std::string(error).find("libnothing.so"), std::string::npos) << error;
    EXPECT_EQ(OvModuleLoad(nullptr, error, sizeof error), nullptr);
    EXPECT_STRNE(error, "");
    // No room for a message is fine too.
    EXPECT_EQ(OvModuleLoad("/nonexistent/libnothing.so", nullptr, 0), nullptr);
    EXPECT_TRUE(events().empty());
}

TEST_F(ModuleTest, LibraryWithoutDllMainIsRefused) {
    char error[256] = "unset";
    EXPECT_EQ(OvModuleLoad(RECORDER_PATH, error, sizeof error), nullptr);
    // rfind with position 0 can match only at the start, which makes this a prefix test; what
    // follows the prefix is left open. The library is a real one that opens, so the refusal comes
    // from the missing entry point.
    EXPECT_EQ(std::string(error).rfind("no DllMain in ", 0), 0u) << error;
}

TEST_F(ModuleTest, ErrorIsCutToItsBuffer) {
    ProbeSetRefuse(1);
    // Eight bytes hold seven characters and the terminator, so "process attach refused" is cut to
    // "process".
    char error[8];
    EXPECT_EQ(OvModuleLoad(PROBE_A_PATH, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "process");
}

TEST_F(ModuleTest, ThreadDetachRunsOnAnEndingStdThreadWithItsSlotValue) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    int32_t slot = slotOf(module);
    int marker = 0;
    long tid = 0;
    // The worker writes tid and the test reads it only after the join, so no lock is needed.
    std::thread worker([&] {
        tid = threadId();
        KernSlotSet(slot, &marker);
    });
    worker.join();
    // Nothing waits between the join and this look at the record, so thread detach has to be
    // finished before a join returns.
    std::vector<ProbeEvent> detach = eventsFor(OVPCD_THREAD_DETACH);
    ASSERT_EQ(detach.size(), 1u);
    EXPECT_EQ(detach[0].thread, tid);
    EXPECT_NE(detach[0].thread, threadId());
    // A module relies on this: at thread detach it can still read its slot, and so can find what
    // it keeps for the ending thread.
    EXPECT_EQ(detach[0].slotValue, &marker);
    EXPECT_EQ(detach[0].module, module);
}

// Carries the slot, the value and the way to end into the thread, and its id back out. The creator
// must keep it alive until the thread is done with it.
struct RawThreadArgs {
    int32_t slot;
    void* value;
    long tid;
    bool exitEarly;
};

// Ends the thread from a nested call instead of by a return from its start function, the other way
// a pthread can finish.
void endHere() {
    pthread_exit(nullptr);
}

void* rawThread(void* argument) {
    auto* args = static_cast<RawThreadArgs*>(argument);
    args->tid = threadId();
    KernSlotSet(args->slot, args->value);
    if (args->exitEarly) endHere();
    return nullptr;
}

TEST_F(ModuleTest, ThreadDetachRunsOnAnEndingRawPthread) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    int marker = 0;
    RawThreadArgs args{slotOf(module), &marker, 0, false};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, rawThread, &args), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    std::vector<ProbeEvent> detach = eventsFor(OVPCD_THREAD_DETACH);
    ASSERT_EQ(detach.size(), 1u);
    EXPECT_EQ(detach[0].thread, args.tid);
    EXPECT_EQ(detach[0].slotValue, &marker);
}

TEST_F(ModuleTest, ThreadDetachRunsOnADetachedThreadThatCallsPthreadExit) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    static int marker = 0;
    // The thread is detached, so it cannot be joined and may outlive this function if an ASSERT
    // returns early. Static storage keeps the arguments and the marker valid for it.
    static RawThreadArgs args;
    args = RawThreadArgs{slotOf(module), &marker, 0, true};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, rawThread, &args), 0);
    pthread_attr_destroy(&attributes);
    // With no join to wait on, the test polls the record, and gives up after ten seconds so that a
    // missing event fails instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (eventsFor(OVPCD_THREAD_DETACH).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<ProbeEvent> detach = eventsFor(OVPCD_THREAD_DETACH);
    ASSERT_EQ(detach.size(), 1u);
    EXPECT_EQ(detach[0].thread, args.tid);
    EXPECT_EQ(detach[0].slotValue, &marker);
}

TEST_F(ModuleTest, ThreadThatNeverTouchedPerThreadStorageHasNothingToTearDown) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    std::thread([] {}).join();
    // Thread detach depends on the thread having used a slot function. This one used none, so no
    // event is expected although the module is loaded.
    EXPECT_TRUE(eventsFor(OVPCD_THREAD_DETACH).empty());
}

TEST_F(ModuleTest, ThreadThatOnlyReadItsSlotDetachesWithNull) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    int32_t slot = slotOf(module);
    // A get is enough to bring about the detach, even though nothing was stored. The module then
    // finds null and must be ready for it.
    std::thread([slot] { EXPECT_EQ(KernSlotGet(slot), nullptr); }).join();
    std::vector<ProbeEvent> detach = eventsFor(OVPCD_THREAD_DETACH);
    ASSERT_EQ(detach.size(), 1u);
    EXPECT_EQ(detach[0].slotValue, nullptr);
}

TEST_F(ModuleTest, ThreadRunningBeforeTheLoadDetachesAllTheSame) {
    Gate loaded;
    std::atomic<bool> touched{false};
    std::thread worker([&] {
        // Touches slot storage while this test has no module loaded. Which modules hear of the
        // thread's end is therefore settled when it ends, not when it first uses a slot.
        KernSlotGet(0);
        touched = true;
        loaded.wait();
    });
    while (!touched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    loaded.open();
    worker.join();
    EXPECT_EQ(eventsFor(OVPCD_THREAD_DETACH).size(), 1u);
}

TEST_F(ModuleTest, NoThreadDetachReachesAnUnloadedModule) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    int32_t slot = slotOf(module);
    Gate unloaded;
    std::atomic<bool> touched{false};
    int marker = 0;
    std::thread worker([&] {
        KernSlotSet(slot, &marker);
        touched = true;
        unloaded.wait();
    });
    while (!touched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The worker still holds a value in the module's slot. Its end comes after the library is
    // closed, when a call to the module's entry point would jump into code that is no longer
    // mapped.
    unload(module);
    unloaded.open();
    worker.join();
    EXPECT_TRUE(eventsFor(OVPCD_THREAD_DETACH).empty());
    EXPECT_EQ(eventsFor(OVPCD_PROCESS_DETACH).size(), 1u);
}

TEST_F(ModuleTest, EveryLoadedModuleSeesTheThreadEnd) {
    OvModule* a = load(PROBE_A_PATH);
    OvModule* b = load(PROBE_B_PATH);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    int32_t slotA = slotOf(a);
    int32_t slotB = slotOf(b);
    // Each module needs an index of its own; with a shared one the second store below would
    // overwrite the first.
    ASSERT_NE(slotA, slotB);
    int markerA = 0;
    int markerB = 0;
    std::thread([&] {
        KernSlotSet(slotA, &markerA);
        KernSlotSet(slotB, &markerB);
    }).join();
    std::vector<ProbeEvent> detach = eventsFor(OVPCD_THREAD_DETACH);
    ASSERT_EQ(detach.size(), 2u);
    for (const ProbeEvent& event : detach) {
        if (event.probe == 'A') {
            EXPECT_EQ(event.module, a);
            EXPECT_EQ(event.slotValue, &markerA);
        } else {
            EXPECT_EQ(event.probe, 'B');
            EXPECT_EQ(event.module, b);
            EXPECT_EQ(event.slotValue, &markerB);
        }
    }
    // The order of the two detaches is left open. The loop alone would accept two events from the
    // same probe, so this makes sure that each was told once.
    EXPECT_NE(detach[0].probe, detach[1].probe);
}

TEST_F(ModuleTest, SecondLoadSharesTheModuleAndTheLastUnloadDetaches) {
    OvModule* first = load(PROBE_A_PATH);
    OvModule* second = load(PROBE_A_PATH);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(eventsFor(OVPCD_PROCESS_ATTACH).size(), 1u);
    // Loads are counted: the first of two unloads only lowers the count, and the module goes on
    // answering ProbeSlot and receiving thread detaches until the second.
    unload(second);
    EXPECT_TRUE(eventsFor(OVPCD_PROCESS_DETACH).empty());
    int32_t slot = slotOf(first);
    std::thread([slot] { KernSlotGet(slot); }).join();
    EXPECT_EQ(eventsFor(OVPCD_THREAD_DETACH).size(), 1u);
    unload(first);
    EXPECT_EQ(eventsFor(OVPCD_PROCESS_DETACH).size(), 1u);
    // Unloading what is gone is ignored.
    OvModuleUnload(first);
    OvModuleUnload(nullptr);
    EXPECT_EQ(eventsFor(OVPCD_PROCESS_DETACH).size(), 1u);
}

TEST_F(ModuleTest, ManyThreadsEachDetachOnceWithTheirOwnValue) {
    OvModule* module = load(PROBE_A_PATH);
    ASSERT_NE(module, nullptr);
    int32_t slot = slotOf(module);
    constexpr int kThreads = 200;
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i) {
        workers.emplace_back([slot] {
            // The thread's own id is its value, so each event can be checked.
            KernSlotSet(slot, reinterpret_cast<void*>(static_cast<intptr_t>(threadId())));
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<ProbeEvent> detach = eventsFor(OVPCD_THREAD_DETACH);
    ASSERT_EQ(detach.size(), static_cast<size_t>(kThreads));
    std::set<long> threads;
    for (const ProbeEvent& event : detach) {
        // The detach event records the ending thread's id and its slot value, and the thread
        // stored that same id, so a value delivered for the wrong thread shows as a mismatch.
        EXPECT_EQ(reinterpret_cast<intptr_t>(event.slotValue), static_cast<intptr_t>(event.thread));
        threads.insert(event.thread);
    }
    EXPECT_EQ(threads.size(), static_cast<size_t>(kThreads));
}

// Threads end all the time while modules come and go: every thread detach
// must land in a module that is loaded at that moment.
TEST_F(ModuleTest, ThreadsEndingWhileModulesComeAndGo) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spawners;
    for (int s = 0; s < 4; ++s) {
        spawners.emplace_back([&stop] {
            while (!stop) {
                std::thread([] {
                    // The slots are used whether or not a module holds them at that moment, and
                    // the results are ignored. The calls serve only to make the thread one whose
                    // end is announced.
                    int value = 0;
                    KernSlotSet(0, &value);
                    KernSlotGet(1);
                }).join();
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        OvModule* a = load(PROBE_A_PATH);
        OvModule* b = load(PROBE_B_PATH);
        unload(a);
        unload(b);
    }
    stop = true;
    // Each spawner joins the threads it starts, so once the spawners are joined no further event
    // can arrive and the record can be replayed.
    for (std::thread& spawner : spawners) spawner.join();

    // Replay the record: thread detaches only between an attach and a detach.
    bool loadedA = false;
    bool loadedB = false;
    for (const ProbeEvent& event : events()) {
        // A reference, so that the assignments below change the flag of the probe the event came
        // from.
        bool& loaded = event.probe == 'A' ? loadedA : loadedB;
        switch (event.reason) {
        case OVPCD_PROCESS_ATTACH: EXPECT_FALSE(loaded); loaded = true; break;
        case OVPCD_PROCESS_DETACH: EXPECT_TRUE(loaded); loaded = false; break;
        case OVPCD_THREAD_DETACH: EXPECT_TRUE(loaded); break;
        default: ADD_FAILURE() << "reason " << event.reason;
        }
    }
    // 100 rounds of two modules make 200 attaches and 200 detaches; each load was thus a fresh
    // one, with no module still held over from the round before.
    EXPECT_EQ(eventsFor(OVPCD_PROCESS_ATTACH).size(), 200u);
    EXPECT_EQ(eventsFor(OVPCD_PROCESS_DETACH).size(), 200u);
}

}  // namespace
