// Each command's help lists exactly the options the command takes, as the
// option table has them: every option listed is taken, every other one
// is refused as a usage error, and nothing else is listed.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/option_table.h"
#include "tests/host/support.h"

namespace hosttest {
namespace {

using pcdhost::CommandRow;
using pcdhost::OptionRow;
using pcdhost::ValueKind;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A value the option takes, as a person would give it.
std::string valueFor(const OptionRow& row) {
    switch (row.kind) {
    case ValueKind::Words:
        return std::string(row.words).substr(0, std::string(row.words).find(' '));
    case ValueKind::Number: return "2";
    case ValueKind::Folder: return "outdir";
    case ValueKind::Text: return "{stem}-{level}";
    case ValueKind::File: return std::string(row.longName) == "--filter" ? "nofilter.so" : "x.png";
    case ValueKind::None: break;
    }
    return {};
}

// The options a help lists in its option column.
std::vector<std::string> listedOptions(const std::string& help) {
    std::vector<std::string> listed;
    const std::regex line("\n  (-[a-z], )?(--[a-z-]+)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), line);
         it != std::sregex_iterator(); ++it)
        listed.push_back((*it)[2]);
    return listed;
}

TEST(CommandHelp, ListsTheOptionsTheCommandTakesAndNoOthers) {
    ScratchDir dir;
    makePack(dir / "A.PCD", {"-size", "384x256", "plasma:fractal"});
    for (const CommandRow& command : pcdhost::kCommandTable) {
        SCOPED_TRACE(command.name);
        const RunResult help = host({command.name, "--help"}, dir.path());
        ASSERT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.out.rfind(std::string("Usage: pcdhost [--filter PATH] ") + command.name, 0),
                  0u)
            << help.out;
        const std::vector<std::string> listed = listedOptions(help.out);
        for (const OptionRow& row : pcdhost::kOptionTable) {
            SCOPED_TRACE(row.longName);
            const bool takes = (pcdhost::commandsOf(row) & command.set) != 0;
            const bool shown =
                std::find(listed.begin(), listed.end(), row.longName) != listed.end();
            EXPECT_EQ(shown, takes) << help.out;
            if (row.commands == pcdhost::kBefore) continue;  // said before any command runs
            std::vector<std::string> args{command.name, row.longName};
            if (row.value != nullptr) args.push_back(valueFor(row));
            args.push_back("A.PCD");
            const RunResult r = host(args, dir.path());
            const bool refused =
                contains(r.err, "not an option of") || contains(r.err, "unknown option") ||
                contains(r.err, "are options of") || contains(r.err, "is an option of sheet") ||
                contains(r.err, "takes no --level");
            EXPECT_EQ(refused, !takes) << r.err;
            if (!takes) {
                EXPECT_EQ(r.status, 2) << r.err;
            }
        }
    }
    // The help of pcdhost itself lists the commands and the options that
    // come before one.
    const RunResult general = host({"--help"}, dir.path());
    ASSERT_EQ(general.status, 0) << general.err;
    for (const CommandRow& command : pcdhost::kCommandTable)
        EXPECT_TRUE(contains(general.out, std::string("\n  ") + command.name + " ")) << general.out;
    EXPECT_EQ(listedOptions(general.out),
              (std::vector<std::string>{"--filter", "--help", "--version"}));
    EXPECT_EQ(host({"nothing", "--help"}, dir.path()).status, 2);
}

}  // namespace
}  // namespace hosttest
