// Loading the JPEG and TIFF writer modules, once each, on first use.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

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

// The module's writer as the host uses it.
class ModuleWriter final : public RowWriter {
public:
    ModuleWriter(std::unique_ptr<RowWriter> guarded, const WriterModuleTable& table)
        : guarded_(std::move(guarded)), table_(table) {}
    bool row(const void* samples) override { return passed(guarded_->row(samples)); }
    bool finish() override { return passed(guarded_->finish()); }

private:
    bool passed(bool done) {
        if (done) return true;
        std::string what;
        const ModuleFault fault = table_.fault(*guarded_, what);
        if (fault != ModuleFault::None) raiseModuleFault(fault, what, "a writer module");
        return fail(guarded_->error());
    }

    std::unique_ptr<RowWriter> guarded_;
    const WriterModuleTable& table_;
};

// What loading one module gave: its table, or why there is none. Loaded
// once for all the files (and threads) of a run, failure included.
struct LoadedModule {
    std::once_flag once;
    const WriterModuleTable* table = nullptr;
    std::string error;
};

void load(const ModuleKind& kind, LoadedModule& loaded) {
    const std::string what = std::string(kind.what) + " writer";
    ModuleHandle module;
    const WriterModuleTable* table = nullptr;
    if (!openModuleTable(what, kind.file, kind.entry, module, table, loaded.error)) return;
    if (table == nullptr || table->interface != kWriterModuleInterface ||
        table->shapeSize != sizeof(PictureShape) || table->metadataSize != sizeof(PackMetadata) ||
        table->embeddedSize != sizeof(EmbeddedMetadata) ||
        table->settingsSize != sizeof(WriteSettings) || table->open == nullptr ||
        table->fault == nullptr) {
        refuseModule(module, what, what, loaded.error);
        return;
    }
    loaded.table = table;
}

}  // namespace

bool openModule(const std::string& what, const char* file, const char* symbol, ModuleHandle& module,
                void*& entry, std::string& error) {
    entry = nullptr;
    module.path = locateHostModule(what.c_str(), file, error);
    if (module.path.empty()) return false;
    module.library = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.library == nullptr) {
        const char* why = dlerror();
        error = "cannot load the " + what + " " + module.path + ": " +
                (why != nullptr ? why : "unknown error");
        return false;
    }
    entry = dlsym(module.library, symbol);
    return true;
}

void refuseModule(ModuleHandle& module, const std::string& what, const std::string& kind,
                  std::string& error) {
    error = "cannot load the " + what + " " + module.path + ": it is not the " + kind +
            " of this pcdhost";
    if (module.library != nullptr) dlclose(module.library);
    module.library = nullptr;
}

// The host then ends the picture as for its own writers' exceptions.
void raiseModuleFault(ModuleFault fault, const std::string& what, const char* module) {
    if (fault == ModuleFault::NoMemory) throw std::bad_alloc();
    throw std::runtime_error(what.empty() ? std::string("unknown error in ") + module : what);
}

// Beside the program in a build tree; in the private library folder of an
// installed one, found relative to the program so that the tree may move.
std::string locateHostModule(const char* what, const char* file, std::string& error) {
    const std::filesystem::path folder(programFolder());
    const std::filesystem::path beside = folder / file;
    const std::filesystem::path installed =
        (folder / OVPCD_INSTALLED_WRITERS / file).lexically_normal();
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside.string();
    if (std::filesystem::exists(installed, ec)) return installed.string();
    error = std::string("cannot load the ") + what + ": " + file +
            " is neither beside the program (in " + folder.string() + ") nor in " +
            installed.parent_path().string();
    return {};
}

std::unique_ptr<RowWriter> openModuleWriter(ImageFormat format, std::FILE* stream,
                                            const PictureShape& shape, const PackMetadata& metadata,
                                            const EmbeddedMetadata& embedded,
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
    ModuleFault fault = ModuleFault::None;
    std::string what;
    std::unique_ptr<RowWriter> guarded =
        loaded.table->open(stream, shape, metadata, embedded, shared, error, fault, what);
    if (fault != ModuleFault::None) raiseModuleFault(fault, what, "a writer module");
    if (!guarded) return nullptr;
    return std::make_unique<ModuleWriter>(std::move(guarded), *loaded.table);
}

}  // namespace pcdhost
