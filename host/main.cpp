// pcdhost: loads the Photo CD filter as the toolkit's file-loading layer
// does, and uses it to probe, describe and convert Photo CD image packs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "host/wildcards.h"
#endif

#include "host/commands.h"
#include "host/filter_library.h"
#include "host/native_files.h"
#include "host/stop_signals.h"
#include "host/option_docs.h"
#include "host/option_table.h"
#include "host/options.h"
#include "host/report.h"

using namespace pcdhost;

namespace {

// Returns the exit status as well as printing, so that hostMain can leave with it in one
// statement.
int usageFailure(const std::string& message) {
    const OutcomeInfo& usage = outcomeInfo(Outcome::Usage);
    std::fprintf(stderr, "pcdhost: %s (%s)\n", message.c_str(), usage.said);
    return usage.exitStatus;
}

// Every check of the options runs before the filter library is opened, so a wrong command line is
// reported as such even where the filter cannot be loaded. Usage errors leave as exceptions, which
// hostMain turns into the usage exit status.
int runCommand(const Options& options) {
    // Options that only some commands take are usage errors elsewhere.
    const bool convert = options.command == "convert";
    const bool sheet = options.command == "sheet";
    // The inner group is skipped for sheet: --jobs 4 passes here with sheet but throws with info.
    // These tests look at values, not at what was typed, so an explicit --depth 8 gets past them;
    // the table check below goes by the names in options.given instead.
    if (!convert && (!options.outDir.empty() || options.skipExisting || options.overwrite ||
                     !options.nameTemplate.empty() ||
                     options.depth != 8 || options.colourGiven || options.quality ||
                     options.compression ||
                     options.quiet ||
                     (!sheet && (!options.output.empty() || options.format || options.jobs != 0))))
        throw UsageError{
            "-o, --out-dir, --name, --format, --quality, --compression, --depth, --colour-space, "
            "--white, --exposure, --jobs, --quiet, --overwrite and --skip-existing are options of "
            "convert (sheet takes -o, --format and --jobs)"};
    if (!sheet && options.columns != 0) throw UsageError{"--columns is an option of sheet"};
    if (sheet && options.levelChoice != LevelChoice::Default)
        throw UsageError{"sheet shows level 1 (192x128) of every pack; it takes no --level"};
    if (options.command == "probe" && options.levelChoice != LevelChoice::Default)
        throw UsageError{"probe lists every level; it takes no --level"};
    // Whatever the checks above leave, the table decides.
    for (const CommandRow& row : kCommandTable) {
        if (options.command != row.name) continue;
        // An option is accepted when its command set shares a bit with the row's. The names in
        // options.given must be ones that findOption knows, since its result is dereferenced
        // directly.
        for (const std::string& name : options.given)
            if ((commandsOf(*findOption(name)) & row.set) == 0)
                throw UsageError{name + " is not an option of " + options.command +
                                 " (pcdhost " + options.command + " --help lists them)"};
    }
    if (options.files.empty()) throw UsageError{options.command + " needs a FILE"};

    std::string error;
    // The library is owned here and lives until the command returns; the commands only borrow it
    // by reference.
    std::unique_ptr<FilterLibrary> library = FilterLibrary::open(filterPath(options.filter), error);
    if (!library) {
        std::fprintf(stderr, "pcdhost: %s\n", error.c_str());
        return kExitFailed;
    }
    if (options.command == "probe") return runProbe(*library, options);
    if (options.command == "info") return runInfo(*library, options);
    if (sheet) return runSheet(*library, options);
    // Convert is what remains, because hostMain lets just four names through. A new command needs
    // a branch here as well as a place in that list, or it would run as convert.
    return runConvert(*library, options);
}

int hostMain(int argc, char** argv) {
    installSignalHandling();
    Options options;
    try {
        options = parseCommandLine(argc, argv);
    } catch (const UsageError& usage) {
        return usageFailure(usage.message);
    }
    if (options.help) {
        const std::string help = helpText(options.command);
        // The text is fetched only to learn whether the command has any help; printHelp does the
        // printing.
        if (help.empty()) return usageFailure("unknown command '" + shownName(options.command) + "'");
        printHelp(options.command);
        return kExitOk;
    }
    if (options.version) {
        std::printf("pcdhost %s\n", OVPCD_VERSION);
        // Flushed here so that a failed write of the buffered text shows in the exit status.
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    if (options.command.empty()) return usageFailure("no command given");
    if (options.command != "probe" && options.command != "info" && options.command != "convert" &&
        options.command != "sheet")
        return usageFailure("unknown command '" + shownName(options.command) + "'");
    int status = kExitFailed;
    try {
        status = runCommand(options);
    } catch (const UsageError& usage) {
        return usageFailure(usage.message);
    } catch (const std::exception& failure) {
        // Returns at once, so the stop signal and standard output checks further down are not
        // reached after an exception.
        std::fprintf(stderr, "pcdhost: %s\n", failure.what());
        return kExitFailed;
    }
    // A batch stopped by SIGINT or SIGTERM has said what it finished.
    if (const int signal = stopRequested()) endByStopSignal(signal);
    // A report that did not reach its reader (a closed pipe, a full disk)
    // is a failure too.
    if (const int error = standardOutputError()) {
        std::fprintf(stderr, "pcdhost: cannot write to standard output: %s\n",
                     std::strerror(error));
        // Only a success is overridden; a failure status from the command itself is kept.
        if (status == kExitOk) status = kExitFailed;
    }
    return status;
}

}  // namespace

#if defined(_WIN32)
// The wide entry point: every argument as the system holds it, carried on
// as UTF-8.
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    const std::vector<std::wstring> typed(argv, argv + argc);
    std::vector<std::string> arguments;
    // Expansion may turn one argument into several, so from here on the count comes from the new
    // list and not from argc.
    for (const std::wstring& argument : expandWildcards(typed))
        arguments.push_back(utf8Name(std::filesystem::path(argument)));
    std::vector<char*> pointers;
    // Pointers are taken only once the list is complete, since growing it could move the strings
    // and leave earlier pointers dangling. Both vectors must outlive the hostMain call.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    // Ends the array with a null pointer as a C argv does; it is not part of the count passed on.
    pointers.push_back(nullptr);
    return hostMain(static_cast<int>(arguments.size()), pointers.data());
}
#else
int main(int argc, char** argv) {
    return hostMain(argc, argv);
}
#endif
