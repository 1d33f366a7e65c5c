/*
 * Turns the --name template into output names in three stages. The constructor splits the text
 * into components and tokens and refuses malformed ones; place() fills in what one input file
 * determines, giving a folder and a name pattern; renderName() puts in the level and size once
 * they are known. Values are checked again after filling in, since a file's own name can make a
 * component unusable that looked fine in the template. Refusals are thrown as UsageError.
 */
#include "host/output_names.h"

#include <cctype>
#include <system_error>
#include <utility>

#include "host/native_files.h"
#include "host/options.h"
#include "host/report.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

constexpr char kUnknown[] = "?";

bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// "." and ".." would lead elsewhere than the folder named; an empty name
// is no name.
bool unusableComponent(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

}  // namespace

// Stem "IMG0007" and extension ".jpg" give "IMG0007-L3.jpg" when rendered for level 3.
NamePattern defaultName(const std::string& stem, const std::string& extension) {
    return {{NamePiece::Kind::Text, stem + "-L"},
            {NamePiece::Kind::Level, {}},
            {NamePiece::Kind::Text, extension}};
}

// A negative level or a width of 0 or less means not known yet and shows as "?"; a width of 768
// and a height of 512 give "768x512".
std::string renderName(const NamePattern& pattern, int32_t level, int32_t width, int32_t height) {
    std::string name;
    for (const NamePiece& piece : pattern) {
        switch (piece.kind) {
        case NamePiece::Kind::Text: name += piece.text; break;
        case NamePiece::Kind::Level: name += level < 0 ? kUnknown : std::to_string(level); break;
        case NamePiece::Kind::Size:
            name += width <= 0 ? std::string(kUnknown)
                               : std::to_string(width) + "x" + std::to_string(height);
            break;
        }
    }
    return name;
}

// True for a size piece as well: either kind makes the name depend on the level being written.
bool namesLevel(const NamePattern& pattern) {
    for (const NamePiece& piece : pattern)
        if (piece.kind != NamePiece::Kind::Text) return true;
    return false;
}

NameTemplate::NameTemplate(const std::string& text) : text_(text) {
    // Always throws, so the code after a call to it can rely on the condition having been ruled
    // out.
    auto refuse = [&](const std::string& why) {
        throw UsageError{"--name '" + shownName(text) + "': " + why};
    };
    if (text.empty()) refuse("an empty name");
    // The root path test also catches names with a drive on Windows, such as "C:out", which do not
    // start with a separator.
    if (isSeparator(text.front()) || nativePath(text).has_root_path())
        refuse("an absolute path; outputs stay inside the output folder");
    if (isSeparator(text.back())) refuse("it ends in a separator: the file's own name is missing");
    static constexpr std::pair<const char*, Field> kFields[] = {
        {"stem", Field::Stem}, {"level", Field::Level}, {"size", Field::Size},
        {"disc", Field::Disc}, {"n", Field::Number},    {"ext", Field::Extension},
    };
    Component component;
    std::string literal;  // of the component, to refuse "." and ".."
    // Closes the component at a separator and once more at the end of the text. The clear() after
    // the move matters, because a moved-from vector has no guaranteed content.
    auto endComponent = [&]() {
        if (component.empty()) refuse("an empty folder name (two separators in a row)");
        if (literal == "." || literal == "..")
            refuse("'" + literal + "' would lead out of the folder it names");
        components_.push_back(std::move(component));
        component.clear();
        literal.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isSeparator(c)) {
            endComponent();
            continue;
        }
        if (c == '}') refuse("a '}' without its '{'");
        if (c != '{') {
            // Neighbouring plain characters collect in one text token: "a{n}b" becomes text "a",
            // the number field, text "b".
            if (component.empty() || component.back().field != Field::Text) component.push_back({});
            component.back().text.push_back(c);
            literal.push_back(c);
            continue;
        }
        const size_t close = text.find('}', i);
        if (close == std::string::npos) refuse("a '{' without its '}'");
        // For "{level}" at i = 0 the brace closes at 6, and the 5 characters from 1 are the
        // field's name.
        const std::string field = text.substr(i + 1, close - i - 1);
        bool known = false;
        for (const auto& [name, kind] : kFields) {
            if (field != name) continue;
            component.push_back({kind, {}});
            hasExtension_ = hasExtension_ || kind == Field::Extension;
            known = true;
        }
        if (!known)
            refuse("unknown placeholder {" + field +
                   "}; use {stem}, {level}, {size}, {disc}, {n} or {ext}");
        // A mark for the placeholder, so that ".{stem}" is not mistaken here for the component
        // "."; the real value is judged in place().
        literal += "{}";
        // The loop's own step then moves past the closing brace.
        i = close;
    }
    endComponent();
    // The last component is left out, being the file's own name. A folder is settled in place() as
    // a plain path, before a level or size is filled in.
    for (size_t c = 0; c + 1 < components_.size(); ++c)
        for (const Token& token : components_[c])
            if (token.field == Field::Level || token.field == Field::Size)
                refuse("{level} and {size} belong in the file's own name, not in a folder");
}

// For "{disc}/{stem}-L{level}.{ext}", a file PCD0001/PHOTO_CD/IMAGES/IMG0007.PCD and ".jpg", the
// folder becomes "PCD0001" and the name the text "IMG0007-L", a level piece and the text ".jpg".
void NameTemplate::place(const std::string& file, const std::string& extension, fs::path& folder,
                         NamePattern& name) const {
    const std::string stem = utf8Name(nativePath(file).stem());
    auto refuse = [&](const std::string& why) {
        throw UsageError{"--name '" + shownName(text_) + "' for " + shownName(file) + ": " + why};
    };
    std::string disc;
    std::string number;
    // Disc and number are worked out only when a token asks for them, so a file without either is
    // refused only by a template that uses it.
    auto value = [&](Field field) -> std::string {
        switch (field) {
        case Field::Stem: return stem;
        // The extension comes with its dot, which is dropped because the template writes its own.
        case Field::Extension: return extension.empty() ? extension : extension.substr(1);
        case Field::Disc:
            if (disc.empty()) disc = discOf(file);
            if (disc.empty())
                refuse("{disc}: the file is on no disc (no PHOTO_CD folder holds it)");
            return disc;
        case Field::Number:
            if (number.empty()) number = packNumber(stem);
            if (number.empty()) refuse("{n}: the file's name ends in no number");
            return number;
        default: return {};
        }
    };
    folder.clear();
    name.clear();
    for (size_t c = 0; c < components_.size(); ++c) {
        const bool last = c + 1 == components_.size();
        std::string rendered;
        for (const Token& token : components_[c]) {
            if (token.field == Field::Level || token.field == Field::Size) {
                // The text gathered so far must go in ahead of the level or size piece to keep the
                // order; it may be empty.
                name.push_back({NamePiece::Kind::Text, rendered});
                name.push_back(
                    {token.field == Field::Level ? NamePiece::Kind::Level : NamePiece::Kind::Size,
                     {}});
                rendered.clear();
                continue;
            }
            const std::string piece = token.field == Field::Text ? token.text : value(token.field);
            for (const char ch : piece)
                if (isSeparator(ch)) refuse("a value holds a folder separator");
            rendered += piece;
        }
        if (!last) {
            // Needed although the constructor checked the template: a file named "..." has the
            // stem "..", which would turn {stem} into a step upwards.
            if (unusableComponent(rendered))
                refuse("the folder name '" + shownName(rendered) + "' would lead elsewhere");
            folder /= nativePath(rendered);
            continue;
        }
        if (!hasExtension_) rendered += extension;
        name.push_back({NamePiece::Kind::Text, rendered});
        // With a level or size in the name, the text after it may rightly be empty, so only a name
        // made of text alone is tested.
        if (!namesLevel(name) && unusableComponent(rendered))
            refuse("the file name '" + shownName(rendered) + "' is no name");
    }
}

// Climbs from the file's folder to the nearest one called photo_cd, in any case of letters, and
// returns the name of the folder that holds it: /mnt/PCD0001/photo_cd/images/img0001.pcd gives
// "PCD0001". Empty when the climb reaches the root without finding one.
std::string discOf(const std::string& file) {
    std::error_code ec;
    fs::path folder = fs::absolute(nativePath(file), ec);
    if (ec) return {};
    // Normalised first, because parent_path() only cuts off the last part and would climb wrongly
    // through a "..".
    folder = folder.lexically_normal().parent_path();
    for (; folder.has_relative_path(); folder = folder.parent_path()) {
        if (lowerCase(utf8Name(folder.filename())) != "photo_cd") continue;
        return utf8Name(folder.parent_path().filename());
    }
    return {};
}

// The digits stay text, so leading zeros are kept: "IMG0007" gives "0007", while "IMG7a" gives "".
std::string packNumber(const std::string& stem) {
    size_t start = stem.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(stem[start - 1])) != 0) --start;
    return stem.substr(start);
}

}  // namespace pcdhost
