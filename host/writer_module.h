// The JPEG and TIFF writers live in modules of their own (pcdhost-jpeg.so,
// pcdhost-tiff.so) that the host loads only when such a file is asked for:
// their libraries, and the libraries those drag in, cost every other run
// their loading time. Each module exports one C entry point that gives its
// table; the host checks that the table was built against the same
// interface before it calls through it.
#ifndef OVPCD_HOST_WRITER_MODULE_H
#define OVPCD_HOST_WRITER_MODULE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "host/embedded_metadata.h"
#include "host/image_writer.h"
#include "host/metadata.h"

namespace pcdhost {

// Raised whenever the table or the types it passes change shape.
constexpr uint32_t kWriterModuleInterface = 5;

// What a module's call threw. The host carries a C++ runtime of its own and
// the modules use the shared one, and an exception thrown by one runtime
// cannot be caught by the other: a module catches what its code throws, says
// which it was, and the host raises it again in its own runtime, so a
// failure ends as it would inside the host (no memory, or the sentence).
enum class ModuleFault : uint8_t { None, NoMemory, Other };

// Runs `work` (returning bool), catching what it throws into `fault` and
// `what`; false then.
template <typename Work>
bool moduleGuarded(ModuleFault& fault, std::string& what, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        fault = ModuleFault::NoMemory;
    } catch (const std::exception& e) {
        fault = ModuleFault::Other;
        try {
            what = e.what();
        } catch (...) {
            fault = ModuleFault::NoMemory;
        }
    } catch (...) {
        fault = ModuleFault::Other;
        what = {};
    }
    return false;
}

// A module's writer behind the guard, and what the guard caught (None while
// it caught nothing; `what` gets the sentence of an exception). Both are
// defined in the modules alone (module_guard.cpp): the host reaches the
// writer only through its virtual calls, which run in the module, and asks
// for the fault through the module's table, so nothing the module throws is
// ever to be caught in the host's runtime.
std::unique_ptr<RowWriter> guardWriter(std::unique_ptr<RowWriter> writer);
ModuleFault guardedFault(const RowWriter& guarded, std::string& what) noexcept;

struct WriterModuleTable {
    uint32_t interface;  // kWriterModuleInterface of the module's build
    // The sizes of what crosses, as the module's build saw them.
    uint32_t shapeSize;
    uint32_t metadataSize;
    uint32_t embeddedSize;
    uint32_t settingsSize;
    // A writer behind the guard; null with the sentence in `error`, or with
    // `fault` set. Never throws.
    std::unique_ptr<RowWriter> (*open)(std::FILE* stream, const PictureShape& shape,
                                       const PackMetadata& metadata,
                                       const EmbeddedMetadata& embedded,
                                       const WriteSettings& settings, std::string& error,
                                       ModuleFault& fault, std::string& what) noexcept;
    // What the guard of a writer `open` gave caught (guardedFault).
    ModuleFault (*fault)(const RowWriter& writer, std::string& what) noexcept;
};

// The entry a module puts in its table: `Open`, one of the format writers'
// openers (image_writer.h), behind the guard.
template <auto Open>
std::unique_ptr<RowWriter> openGuarded(std::FILE* stream, const PictureShape& shape,
                                       const PackMetadata& metadata,
                                       const EmbeddedMetadata& embedded,
                                       const WriteSettings& settings, std::string& error,
                                       ModuleFault& fault, std::string& what) noexcept {
    std::unique_ptr<RowWriter> guarded;
    moduleGuarded(fault, what, [&] {
        std::unique_ptr<RowWriter> writer =
            Open(stream, shape, metadata, embedded, settings, error);
        if (writer) guarded = guardWriter(std::move(writer));
        return true;
    });
    return guarded;
}

constexpr WriterModuleTable writerModuleTable(decltype(WriterModuleTable::open) open) {
    return {kWriterModuleInterface,
            sizeof(PictureShape),
            sizeof(PackMetadata),
            sizeof(EmbeddedMetadata),
            sizeof(WriteSettings),
            open,
            guardedFault};
}

// A writer of `format` (JPEG or TIFF) from its module, loaded on the first
// call and kept for the life of the process (the writers' code lives in
// it). Null with a sentence in `error` when the module is missing, does not
// load or is not one of this build.
std::unique_ptr<RowWriter> openModuleWriter(ImageFormat format, std::FILE* stream,
                                            const PictureShape& shape, const PackMetadata& metadata,
                                            const EmbeddedMetadata& embedded,
                                            const WriteSettings& settings, std::string& error);

// Where the module file `file` of the host (`what` names it in messages:
// "JPEG writer") lies: beside the program, or in the installed tree's
// private folder. Empty with a sentence in `error` when in neither.
std::string locateHostModule(const char* what, const char* file, std::string& error);

// A module of the host's, once opened. A module taken is never closed: its
// code runs until the process ends.
struct ModuleHandle {
    void* library = nullptr;
    std::string path;
};

// Opens the host's module `file` (`what` names it in messages: "cannot load
// the <what> <path>: ...") and finds its C entry point `symbol` (null when
// it has none). False with a sentence in `error` when the module is missing
// or does not load.
bool openModule(const std::string& what, const char* file, const char* symbol, ModuleHandle& module,
                void*& entry, std::string& error);

// The same, with the table the entry point gives (null when there is none):
// the caller checks it is this build's and hands a module that is not to
// refuseModule.
template <typename Table>
bool openModuleTable(const std::string& what, const char* file, const char* symbol,
                     ModuleHandle& module, const Table*& table, std::string& error) {
    table = nullptr;
    void* address = nullptr;
    if (!openModule(what, file, symbol, module, address, error)) return false;
    using EntryFn = const Table* (*)();
    EntryFn entry = nullptr;
    static_assert(sizeof(entry) == sizeof(address));
    std::memcpy(&entry, &address, sizeof(entry));
    table = entry != nullptr ? entry() : nullptr;
    return true;
}

// Closes `module`, which is not one of this build, with the sentence that
// says so: "cannot load the <what> <path>: it is not the <kind> of this
// pcdhost".
void refuseModule(ModuleHandle& module, const std::string& what, const std::string& kind,
                  std::string& error);

// What a module's guard caught, raised again in the host's own runtime
// (`fault` not None): std::bad_alloc for memory, else a runtime_error with
// `what` (or "unknown error in <module>", `module` saying which).
[[noreturn]] void raiseModuleFault(ModuleFault fault, const std::string& what, const char* module);

}  // namespace pcdhost

#define PCDHOST_MODULE_EXPORT __attribute__((visibility("default")))

// The entry points, one in each module.
extern "C" {
PCDHOST_MODULE_EXPORT const pcdhost::WriterModuleTable* pcdhostJpegWriterModule(void);
PCDHOST_MODULE_EXPORT const pcdhost::WriterModuleTable* pcdhostTiffWriterModule(void);
}

#endif
