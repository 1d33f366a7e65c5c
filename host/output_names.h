// The names convert gives its pictures: by default the pack's name with the
// level (IMG0001-L5.png) in the folder mirrored from the inputs', or what
// a --name template makes of the pack ({stem}, {level}, {size}, {disc},
// {n}, {ext}), always below the output folder.
#ifndef OVPCD_HOST_OUTPUT_NAMES_H
#define OVPCD_HOST_OUTPUT_NAMES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pcdhost {

// A piece of an output file name: literal text, or the level or the size
// of the picture, known only once the level is described.
struct NamePiece {
    enum class Kind { Text, Level, Size };
    Kind kind = Kind::Text;
    std::string text;
};
using NamePattern = std::vector<NamePiece>;

// The default: "<stem>-L<level><extension>" (the extension with its dot).
NamePattern defaultName(const std::string& stem, const std::string& extension);

// The name with the level and the size as given (a level below 0 shows
// as "?"); `width` 0 leaves the size as "?" too.
std::string renderName(const NamePattern& pattern, int32_t level, int32_t width, int32_t height);

// True when the pattern tells the levels of one pack apart.
bool namesLevel(const NamePattern& pattern);

// A --name template, checked when it is given: known placeholders only,
// a relative path that never climbs out of the output folder, and the
// level and size only in the file's own name (its folder is made before
// the level is known).
class NameTemplate {
public:
    // Throws UsageError.
    explicit NameTemplate(const std::string& text);

    // The folder (relative to the output folder) and the file name of the
    // pictures of `file`, whose pictures have `extension` (with its dot).
    // Throws UsageError, naming the file, when a placeholder has no value
    // for it or a value would make a name that leaves the output folder.
    void place(const std::string& file, const std::string& extension, std::filesystem::path& folder,
               NamePattern& name) const;

private:
    enum class Field { Text, Stem, Level, Size, Disc, Number, Extension };
    struct Token {
        Field field = Field::Text;
        std::string text;
    };
    using Component = std::vector<Token>;

    std::string text_;
    std::vector<Component> components_;  // the folders, then the file name
    bool hasExtension_ = false;
};

// The name of the folder that holds the disc's PHOTO_CD folder above
// `file`; empty when no PHOTO_CD folder holds it.
std::string discOf(const std::string& file);

// The pack's number: the digits its name ends with, as written
// (IMG0042.PCD: "0042"); empty when it ends in none.
std::string packNumber(const std::string& stem);

}  // namespace pcdhost

#endif
