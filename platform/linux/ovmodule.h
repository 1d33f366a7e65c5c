/*
 * The module life cycle for hosts on Linux: what the Windows loader does
 * for a DLL, done for a shared library that exports DllMain.
 *
 *   OvModuleLoad    dlopen (RTLD_NOW | RTLD_LOCAL), find DllMain, call it
 *                   with OV_MODULE_PROCESS_ATTACH; a 0 from it closes the
 *                   library again and fails the load.
 *   OvModuleSymbol  dlsym in a loaded module.
 *   OvModuleUnload  DllMain(OV_MODULE_PROCESS_DETACH), then dlclose.
 *
 * Loading the same library twice gives the same module back with one more
 * reference; only the first load attaches and only the last unload
 * detaches, as with LoadLibrary and FreeLibrary.
 *
 * Threads. No module is ever called with OV_MODULE_THREAD_ATTACH. Every thread
 * that ends while modules are loaded gets OV_MODULE_THREAD_DETACH from each of
 * them, on that ending thread itself, whoever created it (std::thread, raw
 * pthread_create, a detached thread, pthread_exit), and while its kernel
 * slot values can still be read: the kernel keeps them in thread-local
 * storage that glibc frees only after the thread's key destructors have
 * run. A thread is enrolled for this the first time it uses per-thread
 * storage: the kernel calls OvThreadTouch() from its slot calls. A thread
 * that never touched per-thread storage has nothing to tear down and gets
 * no thread detach. The thread that calls exit() (usually the main thread)
 * gets none either: the process ends instead, and a module still loaded
 * then gets no process detach; unload it before.
 *
 * All DllMain calls (attach, detach, thread detach) are made one at a time
 * under one recursive lock, as under the Windows loader lock; a DllMain
 * may load or unload other modules, but must not wait for another thread
 * that is itself ending or loading. A module being unloaded is taken out
 * of the thread-detach list before its process detach, under that lock.
 */
#ifndef OVPCD_PLATFORM_LINUX_OVMODULE_H
#define OVPCD_PLATFORM_LINUX_OVMODULE_H

#include <stddef.h>

#define OVPLATFORM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The reasons a DllMain is called with, numbered as the Windows loader
 * numbers them, so that a module written for Windows reads them as there. */
#define OV_MODULE_PROCESS_DETACH 0
#define OV_MODULE_PROCESS_ATTACH 1
#define OV_MODULE_THREAD_ATTACH 2
#define OV_MODULE_THREAD_DETACH 3

typedef struct OvModule OvModule;

/* Loads the shared library at `path` and attaches it. Returns the module,
 * or null with a message in `error` (always NUL-terminated when
 * errorSize > 0; may be null): dlopen's own message, "no DllMain in ...",
 * or "process attach refused". On success `error` holds "". */
OVPLATFORM_API OvModule* OvModuleLoad(const char* path, char* error, size_t errorSize);

/* The address of `name` in the module, or null. */
OVPLATFORM_API void* OvModuleSymbol(OvModule* module, const char* name);

/* Drops one reference; the last one detaches and closes the library.
 * A null module is ignored. */
OVPLATFORM_API void OvModuleUnload(OvModule* module);

/* Enrols the calling thread for thread detach. Cheap after the first call
 * on a thread; does nothing on a thread that is already tearing down. */
OVPLATFORM_API void OvThreadTouch(void);

#ifdef __cplusplus
}
#endif

#endif
