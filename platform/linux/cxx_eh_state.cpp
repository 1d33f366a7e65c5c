// The per-thread exception state of a library that carries its own copy of
// the C++ runtime.
//
// The runtime keeps each thread's count of uncaught exceptions and its chain
// of caught ones in thread-local storage, which in a library loaded at run
// time is dynamic: the dynamic loader allocates a thread's block at the first
// touch, and when that allocation fails it ends the whole process ("cannot
// allocate memory for thread-local data"). The first touch is usually the
// first throw on a thread, and the throw that matters most is the bad_alloc
// of a thread that has run out of memory. So each such library defines the
// two calls the runtime reaches that state through, keeping it in static
// thread-local storage, which every thread gets with its stack: a thread that
// exists has it, and throwing never allocates it. The copy of the runtime
// from the archive then leaves its own definitions out (a library that pulled
// them in as well would fail to link, not run with two).
//
// The layout is the one the Itanium C++ ABI gives __cxa_eh_globals.

namespace {

struct EhGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

__thread EhGlobals ehGlobals __attribute__((tls_model("initial-exec")));

}  // namespace

// Hidden: each library's runtime must find its own state, never another
// library's definition.
extern "C" __attribute__((visibility("hidden"))) EhGlobals* __cxa_get_globals() noexcept {
    return &ehGlobals;
}

extern "C" __attribute__((visibility("hidden"))) EhGlobals* __cxa_get_globals_fast() noexcept {
    return &ehGlobals;
}
