// pcdhost: loads the Photo CD filter as the toolkit's file-loading layer
// does, and uses it to probe, describe and convert Photo CD image packs.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "host/commands.h"
#include "host/filter_library.h"
#include "host/options.h"

using namespace pcdhost;

namespace {

int usageFailure(const UsageError& usage) {
    std::fprintf(stderr, "pcdhost: %s (see pcdhost --help)\n", usage.message.c_str());
    return kExitUsage;
}

int runCommand(const Options& options) {
    // Options that only some commands take are usage errors elsewhere.
    if (options.command != "convert" &&
        (!options.output.empty() || !options.outDir.empty() || options.format || options.jobs != 0))
        throw UsageError{"-o, --out-dir, --format and --jobs are options of convert"};
    if (options.command == "probe" && options.levelChoice != LevelChoice::Default)
        throw UsageError{"probe lists every level; it takes no --level"};
    if (options.files.empty()) throw UsageError{options.command + " needs a FILE"};

    std::string error;
    std::unique_ptr<FilterLibrary> library = FilterLibrary::open(filterPath(options.filter), error);
    if (!library) {
        std::fprintf(stderr, "pcdhost: %s\n", error.c_str());
        return kExitFailed;
    }
    if (options.command == "probe") return runProbe(*library, options);
    if (options.command == "info") return runInfo(*library, options);
    return runConvert(*library, options);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseCommandLine(argc, argv);
    } catch (const UsageError& usage) {
        return usageFailure(usage);
    }
    if (options.help) {
        printHelp();
        return kExitOk;
    }
    if (options.command.empty()) {
        std::fprintf(stderr, "pcdhost: no command given (see pcdhost --help)\n");
        return kExitUsage;
    }
    if (options.command != "probe" && options.command != "info" && options.command != "convert") {
        std::fprintf(stderr, "pcdhost: unknown command '%s' (see pcdhost --help)\n",
                     options.command.c_str());
        return kExitUsage;
    }
    try {
        return runCommand(options);
    } catch (const UsageError& usage) {
        return usageFailure(usage);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pcdhost: %s\n", failure.what());
        return kExitFailed;
    }
}
