// What info and probe say about a pack: the scan fields of its header (as
// the test-pack writer fills them), in plain words and as JSON, the turn
// that stands it upright, the levels a --level word names, and the files
// that are no image pack at all.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"
#include "tests/packwriter/header.h"

namespace hosttest {
namespace {

// Exit status of a run in which some file could not be handled, even when the others were
// described; NotAPack gets it together with a good pack's report.
constexpr int kFailed = 1;
// Exit status for a command line that is refused; such a run leaves standard output empty.
constexpr int kUsage = 2;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A small, strict JSON reader: enough to take info's output apart the way
// a script would, and to fail on anything that is not JSON.
struct Json {
    // Starts as Null, so a missing key and a JSON null look alike. Only the field that goes with
    // the kind is filled and the others keep their defaults: the number of a String reads as 0.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool has(const std::string& key) const { return members.count(key) != 0; }
    // Unlike std::map's own operator[], a missing key adds nothing and gives one shared Null
    // value. Lookups can therefore be chained without checks, and a missing field compares as
    // empty text, 0 or false; has() or kind tells it from a real one.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        const auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
};

class JsonReader {
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the reader. In
    // infoJson it is the run's output, which lives to the end of that function.
    explicit JsonReader(const std::string& text) : s_(text) {}

    // Succeeds only when one value and the white space around it use up the whole text, so "[] x"
    // fails. The position is not reset, so a reader serves for one call, and after a failure the
    // result may be partly filled.
    bool read(Json& out) {
        if (!value(out)) return false;
        space();
        return at_ == s_.size();
    }

private:
    // Skips just the four characters JSON counts as white space; isspace would let vertical tabs
    // and form feeds through as well.
    void space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r'))
            ++at_;
    }
    // Moves on only when the whole word matches, so value() can try one word after another from
    // the same place. In "trueish" the word matches, and the caller then fails on the "i".
    bool literal(const char* word) {
        const std::string w = word;
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    // Expects the position at the opening quote and leaves it just past the closing one.
    // Characters are appended, so the string handed in must be empty; text that ends before the
    // closing quote fails.
    bool string(std::string& out) {
        if (at_ >= s_.size() || s_[at_] != '"') return false;
        ++at_;
        while (at_ < s_.size() && s_[at_] != '"') {
            // Unsigned, so that bytes from 0x80 up are not negative and mistaken for control
            // characters. They are copied as they come, with no check that they form UTF-8.
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c < 0x20) return false;  // raw control characters are not allowed
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++at_;
                continue;
            }
            // Steps over the backslash, which must not be the last byte, and then over the letter
            // after it, so that the 'u' case finds its first digit at the current position.
            if (++at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'u': {
                if (at_ + 4 > s_.size()) return false;
                unsigned code = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const char h = s_[at_ + k];
                    // The value of one hex digit in either case, or -1 for any other character.
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0) return false;
                    // Each digit pushes the earlier ones up four bits: "00e9" goes 0, 0, 14, 14 *
                    // 16 + 9 = 233, which is 0xE9.
                    code = code << 4 | static_cast<unsigned>(digit);
                }
                at_ += 4;
                // Writes the code as UTF-8 in one, two or three bytes. 0xE9 takes two: 0xC0 | 3 =
                // 0xC3 and 0x80 | 0x29 = 0xA9.
                if (code < 0x80) {
                    out.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | code >> 6));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | code >> 12));
                    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
                break;
            }
            // An escape such as \x1b is no JSON, so info has to write the backslash of its own
            // \xNN escapes doubled for its output to be read here.
            default: return false;
            }
        }
        if (at_ >= s_.size()) return false;
        ++at_;
        return true;
    }
    // Chooses the form by the first character after white space and calls itself for members and
    // items. On success the position is just past the value, and white space after it is left to
    // the caller. The Json passed in must be fresh, since strings, items and members are added to
    // what it holds.
    bool value(Json& out) {
        space();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') {
            out.kind = Json::Object;
            ++at_;
            space();
            // The empty object is settled here because the loop below insists on a key. That also
            // refuses a comma before the closing brace: after it, string() meets '}' and fails.
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            for (;;) {
                space();
                std::string key;
                // A key given twice fails the read. The check has to come before members[key]
                // below, which creates the entry.
                if (!string(key) || out.members.count(key) != 0) return false;
                space();
                if (at_ >= s_.size() || s_[at_++] != ':') return false;
                if (!value(out.members[key])) return false;
                space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                // With no comma, only the closing brace may follow a member; the end of the text
                // fails too.
                return at_ < s_.size() && s_[at_++] == '}';
            }
        }
        if (c == '[') {
            out.kind = Json::Array;
            ++at_;
            space();
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            for (;;) {
                // The item is added first and then filled in place. Reading it adds only to its
                // own items and members, so the reference to it stays good. For "[1,]" value()
                // starts at ']' , finds nothing it knows and fails.
                out.items.emplace_back();
                if (!value(out.items.back())) return false;
                space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < s_.size() && s_[at_++] == ']';
            }
        }
        if (c == '"') {
            out.kind = Json::String;
            return string(out.text);
        }
        // The comma operators set the fields and then yield true as the result. "false" and "null"
        // can leave alone what a fresh Json already holds.
        if (literal("true")) return out.kind = Json::Bool, out.boolean = true, true;
        if (literal("false")) return out.kind = Json::Bool, true;
        if (literal("null")) return true;
        // Numbers are read as an optional minus and digits. A fraction or an exponent is not
        // taken: "1.5" stops at the dot, and the caller then fails on it.
        const size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        // Nothing was consumed, so the character begins none of the known forms and the read
        // fails.
        if (at_ == start) return false;
        out.kind = Json::Number;
        out.number = std::stod(s_.substr(start, at_ - start));
        return true;
    }

    const std::string& s_;
    // Index of the next unread byte. Each step forward follows a check against the size, so it
    // gets no further than the end of the text, where compare() still accepts it.
    size_t at_ = 0;
};

// info --json of `files` (with `extra` options), parsed; fails the test
// when the output is not a JSON array of one object per file.
Json infoJson(const std::vector<std::string>& files, const fs::path& dir,
              const std::vector<std::string>& extra = {}, int status = 0) {
    std::vector<std::string> args{"info", "--json"};
    // The extra options go before the files. The files keep the order they were given in, because
    // the tests take items[i] to be the report on files[i].
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = host(args, dir);
    // These checks are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning Json cannot do. The run goes on after a failure, so callers assert the
    // number of items before they index them.
    EXPECT_EQ(r.status, status) << r.err;
    Json json;
    EXPECT_TRUE(JsonReader(r.out).read(json)) << r.out;
    EXPECT_EQ(json.kind, Json::Array) << r.out;
    EXPECT_EQ(json.items.size(), files.size()) << r.out;
    return json;
}

// A pack with the given header fields, made from an ImageMagick pack by
// the test-pack writer.
void packWithFields(const fs::path& pack, const std::string& size,
                    const packwriter::HeaderFields& fields) {
    // The fixed seed makes ImageMagick draw the same plasma on every run.
    makePack(pack, {"-seed", "3", "-size", size, "plasma:fractal"});
    const std::string bytes = readFile(pack);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    std::string error;
    // A failed ASSERT returns from this helper only; the test that called it carries on with the
    // pack as ImageMagick wrote it.
    ASSERT_TRUE(packwriter::writeHeaderFields(data, fields, &error)) << error;
    writeFile(pack, std::string(data.begin(), data.end()));
}

// Overwrites bytes of a pack's file at `offset`.
void patch(const fs::path& pack, size_t offset, const std::string& bytes) {
    std::string data = readFile(pack);
    // The bytes must fit inside the file. The replacement is then as long as what it replaces, so
    // the file keeps its size and whatever lies behind stays at its offset.
    ASSERT_LE(offset + bytes.size(), data.size());
    data.replace(offset, bytes.size(), bytes);
    writeFile(pack, data);
}

// No byte that could drive a terminal: only printable text and newlines.
bool plainText(const std::string& text) {
    for (const char c : text) {
        // Tabs and bytes from 0x80 up are refused too, so text passes only if it is printable
        // ASCII and newlines. The cast keeps high bytes from comparing as negative.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || byte >= 0x80) return false;
    }
    return true;
}

// Every header field the test-pack writer fills, set.
packwriter::HeaderFields filledFields() {
    // Two tests spell out what these values turn into, such as "colour reversal" for medium 1, so
    // a change here needs their expected strings changed as well. Scene balance has no line of its
    // own, yet info must report it as on.
    packwriter::HeaderFields fields;
    fields.scanTime = 1234567890;  // 2009-02-13 23:31:30 UTC
    fields.medium = 1;
    fields.scannerVendor = "ACME IMAGING";
    fields.scannerProduct = "FILM SCANNER 2";
    fields.filmTerm = 52;
    fields.copyright = 1;
    fields.rightsFile = "RIGHTS.TXT";
    return fields;
}

TEST(PackHeader, FieldsTheWriterFillsComeBackFromInfo) {
    ScratchDir dir;
    const packwriter::HeaderFields fields = filledFields();
    packWithFields(dir / "FULL.PCD", "384x256", fields);

    const Json json = infoJson({"FULL.PCD"}, dir.path());
    ASSERT_EQ(json.items.size(), 1u);
    const Json& header = json.items[0]["header"];
    ASSERT_EQ(header.kind, Json::Object);
    EXPECT_EQ(header["medium"].text, "colour reversal");
    EXPECT_EQ(header["scannerMaker"].text, "ACME IMAGING");
    EXPECT_EQ(header["scannerModel"].text, "FILM SCANNER 2");
    EXPECT_EQ(header["scanTime"].text, "2009-02-13T23:31:30Z");
    // The kind is checked beside the value, which shows that the field is there as a JSON boolean
    // and not as text.
    EXPECT_EQ(header["sceneBalance"].kind, Json::Bool);
    EXPECT_TRUE(header["sceneBalance"].boolean);
    EXPECT_EQ(header["filmTerm"].kind, Json::Number);
    EXPECT_EQ(header["filmTerm"].number, 52);
    EXPECT_EQ(header["copyright"].text, "restricted (rights file RIGHTS.TXT)");
    EXPECT_EQ(header["version"].text, "6.0");
    // The seven fields above and the version make eight; a field reported beyond these fails here.
    EXPECT_EQ(header.members.size(), 8u);

    // The same fields in plain words.
    const RunResult plain = host({"info", "FULL.PCD"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Each line is matched from its label to its newline, so the padding after the label and the
    // end of the value count too.
    for (const char* line :
         {"medium:          colour reversal\n", "scanner maker:   ACME IMAGING\n",
          "scanner model:   FILM SCANNER 2\n", "scan time:       2009-02-13T23:31:30Z\n",
          "scene balance:   on\n", "film term:       52\n",
          "copyright:       restricted (rights file RIGHTS.TXT)\n"})
        EXPECT_TRUE(contains(plain.out, line)) << line << "in\n" << plain.out;
}

// What ImageMagick reads of `file` through the -format `escapes`.
std::string imageProperties(const fs::path& file, const std::string& escapes) {
    // ImageMagick's info: output prints the expanded escapes and writes no picture. A property the
    // file lacks has to expand to nothing, which the checks on the blank pack rely on.
    RunOptions options;
    options.workDir = file.parent_path();
    const RunResult r =
        run(OVPCD_TEST_IMAGEMAGICK, {file.string(), "-format", escapes, "info:"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// convert carries the header's fields into each format's own places.
TEST(PackHeader, FieldsTheWriterFillsGoIntoTheConvertedPictures) {
    ScratchDir dir;
    const packwriter::HeaderFields fields = filledFields();
    packWithFields(dir / "FULL.PCD", "384x256", fields);
    // ImageMagick leaves the header's fields blank.
    makePack(dir / "BLANK.PCD", {"-seed", "3", "-size", "384x256", "plasma:fractal"});
    // All six pictures are made before any is looked at. Level 1 is 192x128, which keeps the runs
    // small, as only the fields matter here.
    for (const char* extension : {"png", "tif", "jpg"}) {
        SCOPED_TRACE(extension);
        for (const char* pack : {"FULL", "BLANK"}) {
            const std::string out = std::string(pack) + "." + extension;
            const RunResult r =
                host({"convert", std::string(pack) + ".PCD", "--level", "1", "-o", out, "-q"},
                     dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    // The bars keep the fields apart, so a missing one would show as two bars side by side. PNG
    // has maker and model together in Source and keeps the time in its ISO form.
    EXPECT_EQ(imageProperties(dir / "FULL.png",
                              "%[Source]|%[Creation Time]|%[Copyright]|%[Medium]|%[Film term]"),
              "ACME IMAGING FILM SCANNER 2|2009-02-13T23:31:30Z|restricted (rights file "
              "RIGHTS.TXT)|colour reversal|52");
    // TIFF and JPEG hold maker and model apart, and the time in EXIF's form, with colons in the
    // date and no zone.
    EXPECT_EQ(
        imageProperties(dir / "FULL.tif",
                        "%[tiff:make]|%[tiff:model]|%[exif:DateTimeDigitized]|%[tiff:copyright]"),
        "ACME IMAGING|FILM SCANNER 2|2009:02:13 23:31:30|restricted (rights file RIGHTS.TXT)");
    EXPECT_EQ(
        imageProperties(dir / "FULL.jpg",
                        "%[EXIF:Make]|%[EXIF:Model]|%[EXIF:DateTimeDigitized]|%[EXIF:Copyright]"),
        "ACME IMAGING|FILM SCANNER 2|2009:02:13 23:31:30|restricted (rights file RIGHTS.TXT)");
    // In the JPEG the medium is looked for in the file's comment, which %c prints.
    EXPECT_TRUE(contains(imageProperties(dir / "FULL.jpg", "%c"), "Medium: colour reversal"));
    // A header left blank gives the pictures no such field.
    EXPECT_EQ(imageProperties(dir / "BLANK.png", "%[Source]%[Creation Time]%[Copyright]%[Medium]"),
              "");
    // No bars here: the escapes stand side by side, so a single field with any content makes the
    // text non-empty.
    EXPECT_EQ(imageProperties(dir / "BLANK.tif", "%[tiff:make]%[tiff:model]%[tiff:copyright]"), "");
    // Asks for every EXIF entry and the comment, so the blank pack's JPEG must have none at all.
    EXPECT_EQ(imageProperties(dir / "BLANK.jpg", "%[EXIF:*]%c"), "");
}

// A field the pack leaves blank (or marks unset) is not reported at all.
TEST(PackHeader, BlankFieldsAreAbsent) {
    struct Case {
        const char* name;
        packwriter::HeaderFields fields;
        std::map<std::string, std::string> present;  // key: value as text, "true"/"false"
    };
    // Sized by hand: the assignments below index it, so a further case needs a larger count.
    std::vector<Case> cases(5);
    cases[0].name = "times_unset_medium_only";
    cases[0].fields.medium = 4;
    cases[0].present = {{"medium", "black-and-white negative"}, {"sceneBalance", "false"}};
    cases[1].name = "maker_only_no_scene_balance_tag";
    cases[1].fields.scannerVendor = "ACME";
    // The medium was not set, yet it is expected as "colour negative", the name that medium 0 has
    // in cases[3].
    cases[1].present = {
        {"medium", "colour negative"}, {"scannerMaker", "ACME"}, {"sceneBalance", "false"}};
    cases[2].name = "copyright_unspecified_and_blank_film_term";
    cases[2].fields.medium = 8;
    cases[2].fields.copyright = 0xFF;
    // A film term of 0 is left out of the report, but setting it still turns scene balance on; the
    // cases that do not set it expect "false".
    cases[2].fields.filmTerm = 0;
    cases[2].present = {{"medium", "synthetic image"}, {"sceneBalance", "true"}};
    cases[3].name = "restricted_without_rights_file";
    cases[3].fields.medium = 0;
    // 1970 had 365 days, so 366 whole days after its start is midnight on 2 January 1971.
    cases[3].fields.scanTime = 86400 * 366;  // 1971-01-02
    // With no rights file named, the status stands alone, without the part in brackets.
    cases[3].fields.copyright = 1;
    cases[3].present = {{"medium", "colour negative"},
                        {"scanTime", "1971-01-02T00:00:00Z"},
                        {"sceneBalance", "false"},
                        {"copyright", "restricted"}};
    cases[4].name = "leap_day_and_last_second";
    cases[4].fields.medium = 2;
    // One second more would be 1 March. The year 2000 is a leap year because it divides by 400,
    // though most full centuries are not.
    cases[4].fields.scanTime = 951868799;  // 2000-02-29 23:59:59
    cases[4].present = {{"medium", "colour hard copy"},
                        {"scanTime", "2000-02-29T23:59:59Z"},
                        {"sceneBalance", "false"}};

    ScratchDir dir;
    std::vector<std::string> files;
    // One pack per case, in the order of the cases, with the blank one added last; the loop over
    // the results matches them up by index.
    for (const Case& c : cases) {
        files.push_back(std::string(c.name) + ".PCD");
        packWithFields(dir / files.back(), "384x256", c.fields);
    }
    // A pack ImageMagick wrote: its header is all zero past the version.
    makePack(dir / "blank.PCD", {"-size", "384x256", "xc:gray"});
    files.push_back("blank.PCD");

    const Json json = infoJson(files, dir.path());
    ASSERT_EQ(json.items.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Json& header = json.items[i]["header"];
        ASSERT_EQ(header.kind, Json::Object);
        std::map<std::string, std::string> got;
        // The version is left out because each of these headers has one. Comparing whole maps
        // makes a field too many fail as well as one missing; a number would come in as empty text
        // and so still be noticed.
        for (const auto& [key, value] : header.members) {
            if (key == "version") continue;
            got[key] = value.kind == Json::Bool ? (value.boolean ? "true" : "false") : value.text;
        }
        EXPECT_EQ(got, cases[i].present);
    }
    const Json& blank = json.items.back()["header"];
    // A wholly blank header reports neither medium nor scene balance, although medium 0 does get a
    // name once another field is filled, as in cases[3].
    EXPECT_EQ(blank.members.size(), 1u);
    EXPECT_TRUE(blank.has("version"));
    const RunResult plain = host({"info", "blank.PCD"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(contains(plain.out, "medium:")) << plain.out;
    EXPECT_FALSE(contains(plain.out, "scene balance:")) << plain.out;
}

// Headers that no careful writer makes give sane, bounded, escaped output.
TEST(PackHeader, HostileHeadersGiveSaneOutput) {
    ScratchDir dir;
    // The fill below is 0xE00 - 0x809 = 1527 bytes and ends before 0xE02 and 0xE03, where the
    // turn, the declared levels and the stop sector are kept, so the picture itself can still be
    // read.
    makePack(dir / "FF.PCD", {"-size", "384x256", "xc:gray"});
    // Every descriptive byte 0xFF.
    patch(dir / "FF.PCD", 0x809, std::string(0xE00 - 0x809, '\xff'));

    // Control characters that would drive a terminal, and text fields with
    // no NUL that run straight into the next field.
    makePack(dir / "CTRL.PCD", {"-size", "384x256", "xc:gray"});
    // The byte info reads as the medium; 1 must come back as "colour reversal".
    patch(dir / "CTRL.PCD", 0x815, std::string("\x01", 1));
    // The 20 bytes run from 0x82A right up to 0x83E, where the model starts, so only the field's
    // length can end the maker's name.
    patch(dir / "CTRL.PCD", 0x82A, std::string("\x1b[31mRED\x07\x08\x7f\xe9VENDOR!!", 20));
    patch(dir / "CTRL.PCD", 0x83E, "ABCDEFGHIJKLMNOP");  // 16 bytes, then more text
    patch(dir / "CTRL.PCD", 0x84E, "QRST");
    patch(dir / "CTRL.PCD", 0x94B, std::string("\x01\"quoted\\\n\tx", 13));

    const std::vector<std::string> files{"FF.PCD", "CTRL.PCD"};
    const RunResult text = host({"info", "FF.PCD", "CTRL.PCD"}, dir.path());
    ASSERT_EQ(text.status, 0) << text.err;
    // Covers both packs at once: nothing from either header may reach the report as a raw control
    // or high byte.
    EXPECT_TRUE(plainText(text.out)) << text.out;

    const Json json = infoJson(files, dir.path());
    ASSERT_EQ(json.items.size(), 2u);
    const Json& ff = json.items[0]["header"];
    ASSERT_EQ(ff.kind, Json::Object);
    // 0xFF is "unset" for the times and the text fields; 255 is no medium,
    // no copyright status.
    EXPECT_EQ(ff.members.size(), 2u);
    // The version lies outside the filled range and must come through unchanged.
    EXPECT_EQ(ff["version"].text, "6.0");
    EXPECT_EQ(ff["sceneBalance"].kind, Json::Bool);
    EXPECT_FALSE(ff["sceneBalance"].boolean);

    const Json& ctrl = json.items[1]["header"];
    EXPECT_EQ(ctrl["medium"].text, "colour reversal");
    // The reader has already undone JSON's own escaping, so the \xNN left here is what info wrote
    // for each unprintable byte, the same as in the plain report.
    EXPECT_EQ(ctrl["scannerMaker"].text, "\\x1b[31mRED\\x07\\x08\\x7f\\xe9VENDOR!!");
    EXPECT_EQ(ctrl["scannerModel"].text, "ABCDEFGHIJKLMNOP");
    // The quote and the backslash are printable and stay as they are. The name's own backslash
    // therefore stands right before the one that begins \x0a.
    EXPECT_EQ(ctrl["copyright"].text, "restricted (rights file \"quoted\\\\x0a\\x09x)");
    EXPECT_TRUE(contains(text.out, "scanner maker:   \\x1b[31mRED\\x07\\x08\\x7f\\xe9VENDOR!!\n"))
        << text.out;
}

TEST(LevelNames, EachNameAndSizeChoosesItsLevel) {
    ScratchDir dir;
    // Empty files will do, since the test filter goes by the file's name and not by what is in it.
    writeFile(dir / "ANY.PCD", "");
    writeFile(dir / "FROM2.PCD", "");
    const std::vector<std::pair<std::string, int>> cases{
        {"0", 0},       {"96x64", 0},   {"64X96", 0},     {"base/16", 1},   {"BASE/16", 1},
        {"192x128", 1}, {"128x192", 1}, {"1", 1},         {"base/4", 2},    {"Base/4", 2},
        {"384x256", 2}, {"256x384", 2}, {"base", 3},      {"BASE", 3},      {"768x512", 3},
        {"512x768", 3}, {"4base", 4},   {"4Base", 4},     {"1536x1024", 4}, {"1024x1536", 4},
        {"16base", 5},  {"16BASE", 5},  {"3072x2048", 5}, {"2048x3072", 5}, {"min", 0},
        {"MAX", 5},     {"5", 5},
    };
    const std::string filter = OVPCD_TEST_FAILING_LEVELS_FILTER;
    for (const auto& [name, level] : cases) {
        SCOPED_TRACE(name);
        const Json json = infoJson({"ANY.PCD"}, dir.path(), {"--filter", filter, "--level", name});
        ASSERT_EQ(json.items.size(), 1u);
        // The level that was asked for and the one described must agree, whichever form named it.
        EXPECT_EQ(json.items[0]["level"].number, level);
        EXPECT_EQ(json.items[0]["requestedLevel"].number, level);
    }
    // min is the smallest level the file holds, not level 0.
    const Json from2 = infoJson({"FROM2.PCD"}, dir.path(), {"--filter", filter, "--level", "min"});
    ASSERT_EQ(from2.items.size(), 1u);
    EXPECT_EQ(from2.items[0]["level"].number, 2);
    // A level named by size that the file lacks: it says so with the code.
    const RunResult lacks =
        host({"--filter", filter, "info", "FROM2.PCD", "--level", "128x192"}, dir.path());
    // The size was given upright, 128x192, but the message names the level by its landscape size.
    EXPECT_EQ(lacks.status, kFailed);
    EXPECT_TRUE(contains(lacks.err,
                         "FROM2.PCD: the pack has no level 1 (Base/16, 192x128); levels "
                         "present: 2, 3, 4, 5; --level max writes level 5, the largest whole "
                         "level\n"))
        << lacks.err;
}

TEST(LevelNames, UnknownNamesAreUsageErrorsListingTheForms) {
    ScratchDir dir;
    writeFile(dir / "ANY.PCD", "");
    // Near misses: sizes one off or with a tail, 6 just above the largest level, and "bas" and
    // "minimum", which would pass if names were matched by their beginnings.
    for (const char* name : {"base/8", "base16", "4 base", "64base", "192x129", "96x96", "192x128x",
                             "x192", "6", "-1", "", "bas", "minimum", "192*128"}) {
        SCOPED_TRACE(name);
        // Name and value are joined by "=", so that "-1" is not taken for an option and the empty
        // name still arrives as a value.
        const RunResult r = host({"--filter", OVPCD_TEST_FAILING_LEVELS_FILTER, "info", "ANY.PCD",
                                  std::string("--level=") + name},
                                 dir.path());
        EXPECT_EQ(r.status, kUsage);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, std::string("unknown level '") + name + "'")) << r.err;
        EXPECT_TRUE(contains(r.err, "base/16, base/4, base, 4base, 16base")) << r.err;
        EXPECT_TRUE(contains(r.err, "min, max, all")) << r.err;
    }
}

// A real portrait pack: its upright size names its level, and info says
// how it was turned.
TEST(LevelNames, PortraitSizeOfARealPack) {
    ScratchDir dir;
    makePack(dir / "TALL.PCD", {"-seed", "4", "-size", "256x384", "plasma:fractal"});
    const Json json = infoJson({"TALL.PCD"}, dir.path(), {"--level", "128X192"});
    ASSERT_EQ(json.items.size(), 1u);
    const Json& info = json.items[0];
    EXPECT_EQ(info["level"].number, 1);
    EXPECT_EQ(info["levelName"].text, "Base/16");
    EXPECT_EQ(info["width"].number, 128);
    // Width and height are those of the upright picture; the stored ones below are the same two
    // numbers swapped.
    EXPECT_EQ(info["height"].number, 192);
    EXPECT_EQ(info["storedWidth"].number, 192);
    EXPECT_EQ(info["storedHeight"].number, 128);
    EXPECT_TRUE(info["turned"].boolean);
    // A quarter turn counter-clockwise, told as its clockwise equal: 360 - 90 = 270.
    EXPECT_EQ(info["rotationClockwise"].number, 270);
}

// probe names the turn of each pack and lists its levels as delivered.
TEST(ProbeTurns, EachTurnListsTheDeliveredSizes) {
    struct Case {
        int bits;
        const char* turn;  // "" for none
        bool tall;
    };
    const std::vector<Case> cases{
        {0, "", false},
        {1, ", turned 90 degrees counter-clockwise to stand upright", true},
        {2, ", turned 180 degrees to stand upright", false},
        {3, ", turned 90 degrees clockwise to stand upright", true},
    };
    ScratchDir dir;
    makePack(dir / "P.PCD", {"-seed", "6", "-size", "384x256", "plasma:fractal"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Rewrites the bits in the same pack on each round, so the four cases differ in nothing
        // but the turn.
        setOrientationBits(dir / "P.PCD", c.bits);
        const RunResult r = host({"probe", "P.PCD"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string mark = c.turn[0] != 0 ? " (turned)" : "";
        std::string want = std::string("P.PCD: Photo CD image pack, 4 levels") + c.turn + "\n";
        for (int level = 0; level < 4; ++level) {
            // Each level doubles the one before, from 96x64 at level 0 to 768x512 at level 3; a
            // quarter turn swaps the two.
            const int w = 96 << level, h = 64 << level;
            want += "  level " + std::to_string(level) + ": " +
                    (c.tall ? std::to_string(h) + "x" + std::to_string(w)
                            : std::to_string(w) + "x" + std::to_string(h)) +
                    mark + "\n";
        }
        EXPECT_EQ(r.out, want);
        // info agrees on the turn.
        const Json json = infoJson({"P.PCD"}, dir.path());
        ASSERT_EQ(json.items.size(), 1u);
        // The bits count quarter turns counter-clockwise, and info gives them clockwise: 0, 1, 2
        // and 3 become 0, 270, 180 and 90 degrees.
        EXPECT_EQ(json.items[0]["rotationClockwise"].number, (4 - c.bits) % 4 * 90);
        EXPECT_EQ(json.items[0]["turned"].boolean, c.bits != 0);
    }
}

// Files too short for the signature, or without it, are no image pack:
// for probe and info alike, and info still describes the others.
TEST(NotAPack, ShortAndForeignFilesAreNoImagePack) {
    ScratchDir dir;
    writeFile(dir / "six.txt", "hello\n");
    writeFile(dir / "empty.pcd", "");
    writeFile(dir / "seven.bin", std::string(7, '\xff'));
    // Long enough to hold a signature, as the pack cut to 2100 bytes further down still does, so
    // this file has to be refused for its content.
    writeFile(dir / "text.txt", std::string(5000, 'x'));
    makePack(dir / "GOOD.PCD", {"-size", "384x256", "xc:gray"});
    const std::vector<std::string> bad{"six.txt", "empty.pcd", "seven.bin", "text.txt"};
    for (const char* command : {"probe", "info"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back("GOOD.PCD");
        const RunResult r = host(args, dir.path());
        EXPECT_EQ(r.status, kFailed);
        for (const std::string& file : bad)
            EXPECT_TRUE(contains(r.err, file + ": not a Photo CD image pack")) << r.err;
        // The two complaints must stay apart: a foreign file is not to be called a damaged pack.
        EXPECT_FALSE(contains(r.err, "damaged")) << r.err;
        EXPECT_TRUE(contains(r.out, "GOOD.PCD")) << r.out;
    }
    const Json json = infoJson({"six.txt", "GOOD.PCD"}, dir.path(), {}, kFailed);
    // The file that failed keeps its place in the array, with an "error" in its object, so a
    // script can still match results to files.
    ASSERT_EQ(json.items.size(), 2u);
    EXPECT_EQ(json.items[0]["file"].text, "six.txt");
    EXPECT_TRUE(contains(json.items[0]["error"].text, "not a Photo CD image pack"))
        << json.items[0]["error"].text;
    EXPECT_EQ(json.items[1]["level"].number, 3);
    // A pack that carries the signature but is cut short is damaged, not
    // foreign.
    std::string cut = readFile(dir / "GOOD.PCD");
    cut.resize(2100);
    writeFile(dir / "CUT.PCD", cut);
    const RunResult damaged = host({"probe", "CUT.PCD"}, dir.path());
    EXPECT_EQ(damaged.status, kFailed);
    EXPECT_FALSE(contains(damaged.err, "not a Photo CD image pack")) << damaged.err;
}

// File names in JSON are escaped; the plain report escapes them too.
TEST(InfoJson, FileNamesAreEscaped) {
    ScratchDir dir;
    const std::string name = "odd \"name\"\\\t\x01.PCD";
    makePack(dir / "P.PCD", {"-size", "384x256", "xc:gray"});
    fs::copy_file(dir / "P.PCD", dir / name);
    const Json json = infoJson({name}, dir.path());
    ASSERT_EQ(json.items.size(), 1u);
    // The reader undoes the escapes, so equality shows that the exact name can be had back from
    // the JSON.
    EXPECT_EQ(json.items[0]["file"].text, name);
    EXPECT_EQ(json.items[0]["width"].kind, Json::Number);
}

// A name's bytes that are not UTF-8 come out as \udcXX, one per byte,
// so that the name can be had back exactly; valid UTF-8 stays as it is.
TEST(InfoJson, BytesOfANameThatAreNotUtf8AreEscapedOneByOne) {
    ScratchDir dir;
    makePack(dir / "P.PCD", {"-size", "384x256", "xc:gray"});
    struct Case {
        std::string name;
        std::string inJson;
    };
    const Case cases[] = {
        {"caf\xe9.PCD", "\"caf\\udce9.PCD\""},
        {"\xff\xfe\xc3.PCD", "\"\\udcff\\udcfe\\udcc3.PCD\""},
        {"\xed\xa0\x80.PCD", "\"\\udced\\udca0\\udc80.PCD\""},  // an encoded surrogate
        {"caf\xc3\xa9.PCD", "\"caf\xc3\xa9.PCD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inJson);
        fs::copy_file(dir / "P.PCD", dir / c.name);
        const RunResult r = host({"info", "--json", c.name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Looks at the raw output and not through JsonReader, which would turn the escapes into
        // bytes and hide how they were written.
        EXPECT_TRUE(contains(r.out, "\"file\": " + c.inJson)) << r.out;
        EXPECT_FALSE(contains(r.out, "ufffd")) << r.out;
    }
}

}  // namespace
}  // namespace hosttest
