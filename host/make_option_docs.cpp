// make_option_docs MAN-TEMPLATE COMPLETION [--check]: writes the man
// page's option lists (between its markers) and the bash completion from
// the option table; with --check, writes nothing and fails when either
// file is not what the table makes (the test that they agree).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "host/option_docs.h"

namespace {

// Both markers are roff comments, so they never show on the page. They are searched for byte for
// byte, newline included: a change of wording here needs the same change in the template.
constexpr char kBegin[] =
    ".\\\" The option lists: made from host/option_table.h by make_option_docs\n";
constexpr char kEnd[] = ".\\\" End of the option lists\n";

bool readAll(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    // An empty file sets the fail state of bytes, not of in, so it counts as read and gives empty
    // text.
    return static_cast<bool>(in) || in.eof();
}

bool writeAll(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so a write that fails only then shows in the state
    // tested next.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 4 && std::string(argv[3]) == "--check";
    if (argc != 3 && !check) {
        std::fprintf(stderr, "usage: make_option_docs MAN-TEMPLATE COMPLETION [--check]\n");
        return 2;
    }
    std::string man;
    if (!readAll(argv[1], man)) {
        std::fprintf(stderr, "make_option_docs: cannot read %s\n", argv[1]);
        return 1;
    }
    const size_t begin = man.find(kBegin);
    const size_t end = man.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        std::fprintf(stderr, "make_option_docs: %s lacks the option lists' markers\n", argv[1]);
        return 1;
    }
    // sizeof counts the closing NUL, hence the - 1. Both markers stay in the result, so the page
    // written can be the template of the next run.
    const std::string madeMan =
        man.substr(0, begin + sizeof kBegin - 1) + pcdhost::manOptionLists() + man.substr(end);
    const std::string madeCompletion = pcdhost::completionScript();
    if (check) {
        std::string completion;
        // A file that cannot be read leaves the text empty and is reported below as differing from
        // the script.
        readAll(argv[2], completion);
        bool same = true;
        for (const auto& [path, text, made] :
             {std::make_tuple(argv[1], man, madeMan),
              std::make_tuple(argv[2], completion, madeCompletion)}) {
            if (text == made) continue;
            std::fprintf(stderr,
                         "make_option_docs: %s is not what host/option_table.h makes; "
                         "remake it: cmake --build BUILD --target option_docs\n",
                         path);
            same = false;
        }
        return same ? 0 : 1;
    }
    // Both texts are complete before either file is truncated; if the first write fails, the
    // second file is not touched.
    if (!writeAll(argv[1], madeMan) || !writeAll(argv[2], madeCompletion)) {
        std::fprintf(stderr, "make_option_docs: cannot write the files\n");
        return 1;
    }
    return 0;
}
