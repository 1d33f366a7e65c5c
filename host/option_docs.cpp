/*
 * Turns the rows of kOptionTable and kCommandTable into three texts: help for a terminal, troff
 * lists for the man page and a bash completion script. Each is built afresh as a string and
 * returned, with no state kept between calls. Rows are picked by their command bits and then laid
 * out by small helpers: helpLine and wrapped for the help, manEntry and troff for the manual,
 * while names joins an option's spellings for both.
 */
#include "host/option_docs.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "host/option_table.h"

namespace pcdhost {

namespace {

constexpr size_t kWidth = 79;
constexpr size_t kIndent = 22;  // where an option's text starts in the help

// What a command's help says after its options.
struct CommandNotes {
    // A mask of CommandSet bits, tested with & against a command's one bit: a text with kConvert |
    // kSheet shows up in both helps, while probe and info get no notes.
    unsigned set;
    const char* text;
};

constexpr CommandNotes kNotes[] = {
    {kConvert,
     "Output files are named after the input: IMG0001.PCD at level 5 gives IMG0001-L5.png. "
     "With --out-dir, the folders of the inputs are mirrored below it from the folder they "
     "share: d1/PHOTO_CD/IMAGES/IMG0001.PCD and d2/PHOTO_CD/IMAGES/IMG0001.PCD go to "
     "DIR/d1/PHOTO_CD/IMAGES/ and DIR/d2/PHOTO_CD/IMAGES/. Discs converted one after the "
     "other into one folder keep each other's pictures (--name '{disc}/{stem}-{level}' gives "
     "each its own). In a folder, the disc's overview pack and files without the Photo CD "
     "signature are skipped and counted; a pack that is cut or damaged is named with the "
     "reason and fails. A file is written under a temporary name and renamed when complete, "
     "so a failed conversion leaves no partial picture. convert says what it did on standard "
     "error, and a batch ends with its summary; standard output carries only the picture of "
     "-o -."},
    {kConvert | kSheet,
     "SIGINT (Ctrl-C) or SIGTERM stops a batch: nothing new is begun, the files in flight are "
     "dropped with their temporary files, what was written is said, and the program ends by "
     "the signal (status 130 or 143 in a shell); a second one ends it at once."},
};

constexpr char kExitStatus[] =
    "Exit status: 0 when everything succeeded, 1 when a file failed (the others are still "
    "done), 2 for a usage error.";
// Ends the help of convert and also the general help, which has to cover the reasons of every
// command for status 1.
constexpr char kConvertExitStatus[] =
    "Exit status: 0 when everything succeeded, 1 when a file failed (the others are still "
    "done) or an output that was there was kept, 2 for a usage error.";

// `text` in lines of at most kWidth columns, the first going on from
// column `column`, the others indented by `indent`.
std::string wrapped(std::string_view text, size_t indent, size_t column) {
    std::string out;
    // Counted in bytes, so UTF-8 text outside ASCII would wrap early.
    size_t at = column;
    // True while the line has no word yet, which holds back the blank before the first one; the
    // caller has already written any indentation.
    bool lineStart = true;
    // Only blanks separate words: a newline inside the text would be copied as part of a word and
    // throw the column count off.
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t end = std::min(text.find(' ', i), text.size());
        const std::string_view word = text.substr(i, end - i);
        i = end;
        // Only trailing blanks were left; going on would put a blank at the end of the line.
        if (word.empty()) break;
        // The 1 is the blank before the word. At column 74 a word of 4 letters ends at 79 and
        // stays, one of 5 moves to the next line. A word wider than the line stands alone, uncut.
        if (!lineStart && at + 1 + word.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            at = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
        lineStart = false;
    }
    return out + "\n";
}

std::string names(const OptionRow& row, const char* separator) {
    std::string text;
    // Short name and alias may be null, and a std::string cannot be built from null, so both are
    // tested first.
    if (row.shortName != nullptr) text += std::string(row.shortName) + separator;
    text += row.longName;
    if (row.alias != nullptr) text += std::string(separator) + row.alias;
    return text;
}

std::string helpLine(const OptionRow& row) {
    std::string head = "  " + names(row, ", ");
    if (row.value != nullptr) head += std::string(" ") + row.value;
    // At least two blanks must fit between head and text. "  -o, --output SHEET" has 20 characters
    // and just stays on the line; "  --compression fast|best" has 25, so its text starts on the
    // next one. This return also keeps the unsigned subtraction below from wrapping around.
    if (head.size() + 2 > kIndent)
        return head + "\n" + std::string(kIndent, ' ') + wrapped(row.help, kIndent, kIndent);
    head += std::string(kIndent - head.size(), ' ');
    return head + wrapped(row.help, kIndent, kIndent);
}

// Matches the whole name, case included. The pointer leads into the constant table; null means
// there is no such command.
const CommandRow* commandNamed(const std::string& name) {
    for (const CommandRow& command : kCommandTable)
        if (name == command.name) return &command;
    return nullptr;
}

// troff: hyphens as minus signs (so they can be searched and copied),
// backslashes as themselves.
std::string troff(std::string_view text) {
    // "--out-dir" comes out as "\-\-out\-dir". Writing to a new string in one pass keeps the added
    // backslashes from being escaped again.
    std::string out;
    for (const char c : text) {
        if (c == '-')
            out += "\\-";
        else if (c == '\\')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

std::string manEntry(const OptionRow& row) {
    std::string entry = ".TP\n";
    // .BI sets its arguments in bold and italics by turns and joins them without a gap, hence the
    // blank inside the quotes after the names. The value stands unquoted, so it must be one word,
    // as "fast|best" is.
    if (row.value != nullptr)
        entry += ".BI \"" + troff(names(row, ", ")) + " \" " + troff(row.value) + "\n";
    else
        entry += ".B \"" + troff(names(row, ", ")) + "\"\n";
    // Help texts in the table end without a full stop, so the man page adds one; helpLine prints
    // them as they are.
    return entry + troff(row.help) + ".\n";
}

std::string words(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& word : list) out += (out.empty() ? "" : " ") + word;
    return out;
}

}  // namespace

std::string helpText(const std::string& command) {
    std::string text;
    if (command.empty()) {
        text =
            "Usage: pcdhost [--filter PATH] COMMAND [OPTIONS] FILE|FOLDER...\n"
            "\n"
            "Reads Photo CD image packs (.PCD) through the OVPCD filter, which it loads\n"
            "at run time like the toolkit's file-loading layer does.\n"
            "\n"
            "Commands:\n";
        for (const CommandRow& row : kCommandTable)
            text += "  " + std::string(row.name) + " " + row.operands + "\n" +
                    std::string(kIndent, ' ') + wrapped(row.summary, kIndent, kIndent);
        text += "\nOptions:\n";
        // Holding the kBefore bit is enough, so --filter and --help, which every command takes
        // too, are listed beside --version.
        for (const OptionRow& row : kOptionTable)
            if ((row.commands & kBefore) != 0) text += helpLine(row);
        text += "\n'pcdhost COMMAND --help' shows the options of COMMAND.\n\n";
        return text + wrapped(kConvertExitStatus, 0, 0);
    }
    const CommandRow* row = commandNamed(command);
    if (row == nullptr) return {};
    text = "Usage: pcdhost [--filter PATH] " + command + " [OPTIONS] " + row->operands + "\n\n";
    std::string summary = row->summary;
    // Summaries start in lower case and have no full stop, as the general list shows them; here
    // they become a sentence. toupper is undefined for negative values, hence the cast.
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    text += wrapped(summary + ".", 0, 0) + "\nOptions:\n";
    for (const OptionRow& option : kOptionTable)
        if ((option.commands & row->set) != 0) text += helpLine(option);
    for (const CommandNotes& notes : kNotes)
        if ((notes.set & row->set) != 0) text += "\n" + wrapped(notes.text, 0, 0);
    return text + "\n" + wrapped(row->set == kConvert ? kConvertExitStatus : kExitStatus, 0, 0);
}

std::string manOptionLists() {
    std::string text;
    for (const CommandRow& command : kCommandTable) {
        std::string entries;
        // Rows that every command takes wait for their own list below, or -r, --filter and --help
        // would be repeated under each command. That leaves probe with none, so it gets the
        // sentence instead.
        for (const OptionRow& row : kOptionTable)
            if ((row.commands & command.set) != 0 &&
                (row.commands & kEveryCommand) != kEveryCommand)
                entries += manEntry(row);
        text += ".SS \"Options of " + std::string(command.name) + "\"\n" +
                (entries.empty() ? std::string("Those of every command only.\n") : entries);
    }
    text += ".SS \"Options of every command\"\n";
    for (const OptionRow& row : kOptionTable)
        if ((row.commands & kEveryCommand) == kEveryCommand) text += manEntry(row);
    text += ".SS \"Options without a command\"\n";
    // Equality, not a bit test: --filter and --help hold kBefore too but are in the list above
    // already, which leaves --version.
    for (const OptionRow& row : kOptionTable)
        if (row.commands == kBefore) text += manEntry(row);
    return text;
}

std::string completionScript() {
    std::vector<std::string> valued;  // every name of an option that takes a value
    std::string values;               // the case arms for a value, by command
    for (const OptionRow& row : kOptionTable) {
        if (row.value == nullptr) continue;
        // Aliases are left out: the one in the table belongs to an option without a value.
        std::vector<std::string> rowNames;
        if (row.shortName != nullptr) rowNames.push_back(row.shortName);
        rowNames.push_back(row.longName);
        for (const std::string& name : rowNames) {
            // --level, --output and --format have a row for each of two commands, so their names
            // come up twice, and the skip pattern needs them once.
            bool seen = false;
            for (const std::string& known : valued) seen = seen || known == name;
            if (!seen) valued.push_back(name);
        }
        std::string reply;
        switch (row.kind) {
        case ValueKind::Words:
            // A row of this kind must have its words, not null. They land between double quotes in
            // the script, so they must not hold a quote, dollar sign or backquote.
            reply = "COMPREPLY=($(compgen -W \"" + std::string(row.words) + "\" -- \"$cur\"))";
            break;
        case ValueKind::Folder: reply = "COMPREPLY=($(compgen -d -- \"$cur\"))"; break;
        case ValueKind::File: reply = "COMPREPLY=($(compgen -f -- \"$cur\"))"; break;
        default: reply = ":"; break;  // a number or a template: nothing to offer
        }
        // The script matches $command:$prev, so one option can offer different values:
        // "convert:--format" gives five formats, "sheet:--format" two. Rows of one option share no
        // command, so their arms never compete.
        std::string patterns;
        for (const CommandRow& command : kCommandTable) {
            if ((row.commands & command.set) == 0) continue;
            for (const std::string& name : rowNames)
                patterns +=
                    (patterns.empty() ? "" : " | ") + std::string(command.name) + ":" + name;
        }
        // Before a command is typed the part ahead of the colon is empty, so --filter also needs
        // the pattern ":--filter".
        if ((row.commands & kBefore) != 0)
            for (const std::string& name : rowNames)
                patterns += (patterns.empty() ? "" : " | ") + std::string(":") + name;
        values += "        " + patterns + ")\n            " + reply + "\n            return ;;\n";
    }
    // For the loop that looks for the command: in "pcdhost --filter x convert" it steps over x,
    // which would otherwise be taken for the command.
    std::string skips;
    for (const std::string& name : valued) skips += (skips.empty() ? "" : " | ") + name;

    std::string commands;
    std::vector<std::string> commandNames;
    for (const CommandRow& command : kCommandTable) {
        commandNames.push_back(command.name);
        std::vector<std::string> options;
        for (const OptionRow& row : kOptionTable) {
            if ((row.commands & command.set) == 0) continue;
            if (row.shortName != nullptr) options.push_back(row.shortName);
            options.push_back(row.longName);
            if (row.alias != nullptr) options.push_back(row.alias);
        }
        std::vector<std::string> unique;
        for (const std::string& option : options) {
            bool seen = false;
            for (const std::string& known : unique) seen = seen || known == option;
            if (!seen) unique.push_back(option);
        }
        commands +=
            "            " + std::string(command.name) + ") options=\"" + words(unique) + "\" ;;\n";
    }
    std::vector<std::string> before;
    for (const OptionRow& row : kOptionTable)
        if ((row.commands & kBefore) != 0) {
            if (row.shortName != nullptr) before.push_back(row.shortName);
            before.push_back(row.longName);
        }

    // Order matters in the script. The arm of valued options stands before "-*", as a case takes
    // the first pattern that matches, and the loop ends before cword, so the word being typed is
    // not taken for the command. IFS is narrowed to a newline only near the end: compgen -W splits
    // its list by IFS, so any earlier the option lists would become one word, while here file
    // names with blanks stay whole. The "!" after -X inverts the filter, which keeps just the
    // names ending in .pcd, in any case.
    return "# bash completion for pcdhost\n"
           "# Made from host/option_table.h by make_option_docs (the option_docs target):\n"
           "# change the table, not this file.\n"
           "_pcdhost() {\n"
           "    local cur prev words cword\n"
           "    _init_completion 2>/dev/null || {\n"
           "        cur=${COMP_WORDS[COMP_CWORD]}\n"
           "        prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
           "        words=(\"${COMP_WORDS[@]}\")\n"
           "        cword=$COMP_CWORD\n"
           "    }\n"
           "\n"
           "    # The command is the first word that is neither an option nor an\n"
           "    # option's value.\n"
           "    local command=\"\" i\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        case ${words[i]} in\n"
           "            " +
           skips +
           ") ((i++)) ;;\n"
           "            -*) ;;\n"
           "            *) command=${words[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "\n"
           "    case $command:$prev in\n" +
           values +
           "    esac\n"
           "\n"
           "    if [[ -z $command ]]; then\n"
           "        if [[ $cur == -* ]]; then\n"
           "            COMPREPLY=($(compgen -W \"" +
           words(before) +
           "\" -- \"$cur\"))\n"
           "        else\n"
           "            COMPREPLY=($(compgen -W \"" +
           words(commandNames) +
           "\" -- \"$cur\"))\n"
           "        fi\n"
           "        return\n"
           "    fi\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        local options=\"\"\n"
           "        case $command in\n" +
           commands +
           "        esac\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "\n"
           "    # Packs, and folders to walk into.\n"
           "    local IFS=$'\\n'\n"
           "    COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!*.[pP][cC][dD]' -- "
           "\"$cur\"))\n"
           "}\n"
           "complete -o filenames -F _pcdhost pcdhost\n";
}

}  // namespace pcdhost
