// The module life cycle: DllMain at load, unload and the end of threads.
#include "platform/linux/ovmodule.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

struct OvModule {
    void* library;
    int (*dllMain)(void*, unsigned long, void*);
    uint64_t serial;  // tells a module from a later one at the same address
    int references;
};

namespace {

using DllMainFn = int (*)(void*, unsigned long, void*);

// Never destroyed: threads may still end, and dispatch, while the process
// runs its static destructors.
struct Registry {
    std::recursive_mutex lock;  // held around every DllMain call
    std::vector<OvModule*> modules;
    uint64_t nextSerial = 1;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t threadKey;
bool keyMade = false;

// Trivially destructible, so both are still there while key destructors run.
// Static thread-local storage: this library is loaded at run time, where a
// thread's dynamic block is allocated at its first touch and a failure of
// that allocation ends the process.
[[gnu::tls_model("initial-exec")]] thread_local bool threadEnrolled = false;
[[gnu::tls_model("initial-exec")]] thread_local bool threadTearingDown = false;

void setError(char* error, size_t errorSize, const char* text, const char* detail) {
    if (error == nullptr || errorSize == 0) return;
    if (detail != nullptr) {
        std::snprintf(error, errorSize, "%s%s", text, detail);
    } else {
        std::snprintf(error, errorSize, "%s", text);
    }
}

OvModule* findLoaded(Registry& reg, void* library) {
    for (OvModule* module : reg.modules) {
        if (module->library == library) return module;
    }
    return nullptr;
}

// The key destructor: the thread is ending, on itself.
void threadEnds(void*) {
    threadTearingDown = true;
    Registry& reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.lock);
    // A DllMain may load or unload modules: walk a snapshot and skip any
    // module that has gone meanwhile.
    std::vector<uint64_t> serials;
    serials.reserve(reg.modules.size());
    for (OvModule* module : reg.modules) serials.push_back(module->serial);
    for (uint64_t serial : serials) {
        auto it = std::find_if(reg.modules.begin(), reg.modules.end(),
                               [serial](OvModule* m) { return m->serial == serial; });
        if (it == reg.modules.end()) continue;
        OvModule* module = *it;
        module->dllMain(module, OV_MODULE_THREAD_DETACH, nullptr);
    }
}

void makeKey() {
    keyMade = pthread_key_create(&threadKey, threadEnds) == 0;
}

}  // namespace

extern "C" {

OVPLATFORM_API OvModule* OvModuleLoad(const char* path, char* error, size_t errorSize) {
    setError(error, errorSize, "", nullptr);
    if (path == nullptr) {
        setError(error, errorSize, "no path given", nullptr);
        return nullptr;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* message = dlerror();
        if (message != nullptr) {
            setError(error, errorSize, message, nullptr);
        } else {
            setError(error, errorSize, "cannot open ", path);
        }
        return nullptr;
    }

    Registry& reg = registry();
    std::unique_lock<std::recursive_mutex> guard(reg.lock);
    if (OvModule* loaded = findLoaded(reg, library)) {
        ++loaded->references;
        guard.unlock();
        dlclose(library);  // the first load's reference keeps it open
        return loaded;
    }

    dlerror();
    auto dllMain = reinterpret_cast<DllMainFn>(dlsym(library, "DllMain"));
    if (dllMain == nullptr) {
        guard.unlock();
        dlclose(library);
        setError(error, errorSize, "no DllMain in ", path);
        return nullptr;
    }

    // Room first, so that no allocation can fail (and throw out of this C
    // call) once the module has been attached.
    auto* module = new (std::nothrow) OvModule{library, dllMain, reg.nextSerial++, 1};
    bool room = module != nullptr;
    try {
        if (room) reg.modules.reserve(reg.modules.size() + 1);
    } catch (const std::bad_alloc&) {
        room = false;
    }
    if (!room) {
        guard.unlock();
        delete module;
        dlclose(library);
        setError(error, errorSize, "not enough memory to load ", path);
        return nullptr;
    }
    if (dllMain(module, OV_MODULE_PROCESS_ATTACH, nullptr) == 0) {
        guard.unlock();
        delete module;
        dlclose(library);
        setError(error, errorSize, "process attach refused", nullptr);
        return nullptr;
    }
    reg.modules.push_back(module);
    return module;
}

OVPLATFORM_API void* OvModuleSymbol(OvModule* module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module->library, name);
}

OVPLATFORM_API void OvModuleUnload(OvModule* module) {
    if (module == nullptr) return;
    Registry& reg = registry();
    std::unique_lock<std::recursive_mutex> guard(reg.lock);
    auto it = std::find(reg.modules.begin(), reg.modules.end(), module);
    if (it == reg.modules.end()) return;  // not loaded (or unloaded already)
    if (--module->references > 0) return;
    reg.modules.erase(it);  // no thread detach reaches it from now on
    module->dllMain(module, OV_MODULE_PROCESS_DETACH, nullptr);
    guard.unlock();
    dlclose(module->library);
    delete module;
}

OVPLATFORM_API void OvThreadTouch(void) {
    if (threadEnrolled || threadTearingDown) return;
    pthread_once(&keyOnce, makeKey);
    if (!keyMade) return;
    // Any non-null value arms the key's destructor for this thread.
    static int armed;
    if (pthread_setspecific(threadKey, &armed) == 0) threadEnrolled = true;
}

}  // extern "C"
