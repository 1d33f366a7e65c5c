// Loading the JPEG and TIFF writer modules, once each, on first use.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "host/filter_library.h"
#include "host/writer_module.h"

namespace pcdhost {

namespace {

struct ModuleKind {
    const char* what;   // "JPEG", for the messages
    const char* file;   // the module's file name
    const char* entry;  // its entry point
};

constexpr ModuleKind kJpegModule = {"JPEG", "pcdhost-jpeg.so", "pcdhostJpegWriterModule"};
constexpr ModuleKind kTiffModule = {"TIFF", "pcdhost-tiff.so", "pcdhostTiffWriterModule"};

using EntryFn = const WriterModuleTable* (*)();

// What loading one module gave: its table, or why there is none. Loaded
// once for all the files (and threads) of a run, failure included.
struct LoadedModule {
    std::once_flag once;
    const WriterModuleTable* table = nullptr;
    std::string error;
};

// Beside the program in a build tree; in the private library folder of an
// installed one, found relative to the program so that the tree may move.
std::string locate(const ModuleKind& kind, std::string& error) {
    const std::filesystem::path folder(programFolder());
    const std::filesystem::path beside = folder / kind.file;
    const std::filesystem::path installed =
        (folder / OVPCD_INSTALLED_WRITERS / kind.file).lexically_normal();
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside.string();
    if (std::filesystem::exists(installed, ec)) return installed.string();
    error = std::string("cannot load the ") + kind.what + " writer: " + kind.file +
            " is neither beside the program (in " + folder.string() + ") nor in " +
            installed.parent_path().string();
    return {};
}

void load(const ModuleKind& kind, LoadedModule& loaded) {
    const std::string path = locate(kind, loaded.error);
    if (path.empty()) return;
    // Never closed: the writers it makes run its code until the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        loaded.error = std::string("cannot load the ") + kind.what + " writer " + path + ": " +
                       (why != nullptr ? why : "unknown error");
        return;
    }
    void* address = dlsym(module, kind.entry);
    EntryFn entry = nullptr;
    static_assert(sizeof(entry) == sizeof(address));
    std::memcpy(&entry, &address, sizeof(entry));
    const WriterModuleTable* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr || table->interface != kWriterModuleInterface ||
        table->shapeSize != sizeof(PictureShape) || table->metadataSize != sizeof(PackMetadata) ||
        table->settingsSize != sizeof(WriteSettings) || table->open == nullptr) {
        loaded.error = std::string("cannot load the ") + kind.what + " writer " + path +
                       ": it is not the " + kind.what + " writer of this pcdhost";
        dlclose(module);
        return;
    }
    loaded.table = table;
}

}  // namespace

std::unique_ptr<RowWriter> openModuleWriter(ImageFormat format, std::FILE* stream,
                                            const PictureShape& shape, const PackMetadata& metadata,
                                            const WriteSettings& settings, std::string& error) {
    static LoadedModule jpeg;
    static LoadedModule tiff;
    const bool isJpeg = format == ImageFormat::Jpeg;
    if (!isJpeg && format != ImageFormat::Tiff) {
        error = "no writer module for that format";
        return nullptr;
    }
    const ModuleKind& kind = isJpeg ? kJpegModule : kTiffModule;
    LoadedModule& loaded = isJpeg ? jpeg : tiff;
    std::call_once(loaded.once, [&] { load(kind, loaded); });
    if (loaded.table == nullptr) {
        error = loaded.error;
        return nullptr;
    }
    // The module's threads come from the host's budget, not its own copy.
    WriteSettings shared = settings;
    if (shared.budget == nullptr) shared.budget = &ovthread::processBudget();
    return loaded.table->open(stream, shape, metadata, shared, error);
}

}  // namespace pcdhost
