// What photo managers read of the pictures convert writes: the header's
// fields as EXIF and XMP, read back by exiftool from every format at both
// depths; the scan time as the time of digitising and never as a capture
// time; an XMP packet that is well-formed XML (xmllint) in UTF-8 whatever
// bytes the header holds; and nothing at all for a header left blank.
#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"
#include "tests/packwriter/header.h"

namespace hosttest {
namespace {

using Tags = std::map<std::string, std::string>;  // "GROUP:Tag" -> value

bool isMetadataGroup(const std::string& group) {
    return group == "IFD0" || group == "ExifIFD" || group.rfind("XMP-", 0) == 0;
}

// What exiftool reads of `file` in the EXIF and XMP groups, values as
// stored (-n); XMP-x, the toolkit's name, left out.
Tags exiftoolTags(const fs::path& file) {
    RunOptions options;
    options.workDir = file.parent_path();
    const RunResult r =
        run(OVPCD_TEST_EXIFTOOL, {"-args", "-G1", "-a", "-n", file.string()}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    Tags tags;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        const size_t equals = line.find('=');
        if (line.empty() || line[0] != '-' || colon == std::string::npos ||
            equals == std::string::npos || colon > equals)
            continue;
        const std::string group = line.substr(1, colon - 1);
        if (isMetadataGroup(group) && group != "XMP-x")
            tags[line.substr(1, equals - 1)] = line.substr(equals + 1);
    }
    return tags;
}

// The tags of `tags` in the groups of EXIF's IFD and XMP.
Tags embeddedOnly(const Tags& tags) {
    Tags out;
    for (const auto& [key, value] : tags)
        if (key.rfind("IFD0:", 0) != 0) out.emplace(key, value);
    return out;
}

// The XMP packet of `file` as exiftool extracts it.
std::string xmpPacket(const fs::path& file) {
    RunOptions options;
    options.workDir = file.parent_path();
    const RunResult r = run(OVPCD_TEST_EXIFTOOL, {"-b", "-XMP", file.string()}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bool wellFormedXml(const fs::path& packet) {
    RunOptions options;
    options.workDir = packet.parent_path();
    const RunResult r = run(OVPCD_TEST_XMLLINT, {"--noout", packet.string()}, options);
    EXPECT_EQ(r.err, "");
    return r.status == 0;
}

// Well-formed UTF-8 with no control character but newline and tab.
bool cleanUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (length == 0 || i + length > text.size()) return false;
        if (c < 0x20 && c != '\n' && c != '\t') return false;
        if (c == 0x7F || (length == 2 && c < 0xC2)) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// The chunk types of a PNG file in order, with the iTXt keyword after a
// colon ("iTXt:XML:com.adobe.xmp").
std::vector<std::string> pngChunks(const std::string& png) {
    std::vector<std::string> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data()) + at;
        const size_t length =
            (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
        std::string type = png.substr(at + 4, 4);
        if (type == "iTXt") type += ":" + std::string(png.c_str() + at + 8);
        if (out.empty() || out.back() != type || type != "IDAT") out.push_back(type);
        at += 12 + length;
    }
    return out;
}

void packWithFields(const fs::path& pack, const packwriter::HeaderFields& fields) {
    makePack(pack, {"-seed", "5", "-size", "384x256", "plasma:fractal"});
    const std::string bytes = readFile(pack);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    std::string error;
    ASSERT_TRUE(packwriter::writeHeaderFields(data, fields, &error)) << error;
    writeFile(pack, std::string(data.begin(), data.end()));
}

void convert(const fs::path& dir, const std::string& pack, const std::string& out, int depth) {
    // The cases write one name in turn.
    const RunResult r = host({"convert", pack, "--level", "1", "--depth", std::to_string(depth),
                              "-o", out, "--overwrite", "-q"},
                             dir);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct Output {
    const char* extension;
    int depth;
};
constexpr Output kOutputs[] = {{"png", 8}, {"jpg", 8}, {"tif", 8}, {"png", 16}, {"tif", 16}};

// What EXIF requires of its directory beside the header's fields, for a
// level-1 picture (192 x 128) in `o`: sRGB (1) at 8 bits, "uncalibrated"
// (65535: the profile says) at 16; the size in the blocks of PNG and JPEG
// (a TIFF has its own); the components of a JPEG.
Tags pictureTags(const Output& o) {
    Tags tags = {{"ExifIFD:FlashpixVersion", "0100"},
                 {"ExifIFD:ColorSpace", o.depth == 8 ? "1" : "65535"}};
    if (std::string(o.extension) != "tif") {
        tags["ExifIFD:ExifImageWidth"] = "192";
        tags["ExifIFD:ExifImageHeight"] = "128";
    }
    if (std::string(o.extension) == "jpg") tags["ExifIFD:ComponentsConfiguration"] = "1 2 3 0";
    return tags;
}

Tags withPictureTags(Tags tags, const Output& o) {
    tags.merge(pictureTags(o));
    return tags;
}

TEST(PhotoMetadata, EveryFieldReadsBackFromEveryFormatAndDepth) {
    ScratchDir dir;
    packwriter::HeaderFields fields;
    fields.scanTime = 1234567890;  // 2009-02-13 23:31:30 UTC
    fields.changeTime = 1234600000;
    fields.medium = 1;  // colour reversal: a slide, through a film scanner
    fields.scannerVendor = "ACME <&> \"IMAGING\"";
    fields.scannerProduct = "FILM SCANNER 2";
    fields.filmTerm = 52;
    fields.copyright = 1;
    fields.rightsFile = "RIGHTS.TXT";
    packWithFields(dir / "FULL.PCD", fields);

    const Tags want = {
        {"ExifIFD:ExifVersion", "0232"},
        // exiftool's name for DateTimeDigitized (0x9004).
        {"ExifIFD:CreateDate", "2009:02:13 23:31:30"},
        {"ExifIFD:OffsetTimeDigitized", "+00:00"},
        {"ExifIFD:FileSource", "1"},
        {"XMP-exif:DateTimeDigitized", "2009:02:13 23:31:30Z"},
        {"XMP-xmp:CreateDate", "2009:02:13 23:31:30Z"},
        {"XMP-exif:FileSource", "1"},
        {"XMP-tiff:Make", "ACME <&> \"IMAGING\""},
        {"XMP-tiff:Model", "FILM SCANNER 2"},
        {"XMP-dc:Rights", "restricted (rights file RIGHTS.TXT)"},
        {"XMP-xmpRights:Marked", "True"},
        {"XMP-ovpcd:Medium", "colour reversal"},
        {"XMP-ovpcd:FilmTerm", "52"},
        {"XMP-ovpcd:SceneBalance", "True"},
        {"XMP-ovpcd:RightsFile", "RIGHTS.TXT"},
    };
    for (const Output& o : kOutputs) {
        const std::string name = "FULL-" + std::to_string(o.depth) + "." + o.extension;
        SCOPED_TRACE(name);
        convert(dir.path(), "FULL.PCD", name, o.depth);
        const Tags tags = exiftoolTags(dir / name);
        // Exactly these: no capture time (DateTimeOriginal, DateCreated),
        // no change time (DateTime, ModifyDate) beside them.
        EXPECT_EQ(embeddedOnly(tags), withPictureTags(want, o));
        EXPECT_EQ(tags.count("IFD0:ModifyDate"), 0u);
        for (const char* key : {"IFD0:Make", "IFD0:Model", "IFD0:Copyright"})
            EXPECT_EQ(tags.count(key), 1u) << key;
        if (tags.count("IFD0:Make") == 0) continue;
        EXPECT_EQ(tags.at("IFD0:Make"), "ACME <&> \"IMAGING\"");
        EXPECT_EQ(tags.at("IFD0:Model"), "FILM SCANNER 2");
        EXPECT_EQ(tags.at("IFD0:Copyright"), "restricted (rights file RIGHTS.TXT)");
        const std::string packet = xmpPacket(dir / name);
        EXPECT_NE(packet.find("xmlns:ovpcd=\"http://ns.ovpcd.invalid/photocd/1.0/\""),
                  std::string::npos)
            << packet;
    }
    // In a PNG: the EXIF as eXIf and the packet as the uncompressed iTXt
    // XMP readers look for, both before the pixels.
    const std::string png = readFile(dir / "FULL-8.png");
    const std::vector<std::string> chunks = pngChunks(png);
    const auto idat = std::find(chunks.begin(), chunks.end(), "IDAT");
    for (const char* type : {"eXIf", "iTXt:XML:com.adobe.xmp"}) {
        const auto it = std::find(chunks.begin(), chunks.end(), type);
        EXPECT_TRUE(it != chunks.end() && it < idat) << type;
    }
    const size_t key = png.find(std::string("XML:com.adobe.xmp\0\0\0", 20));
    EXPECT_NE(key, std::string::npos);
}

// exiftool's check of each format's own rules finds no required tag
// missing, with and without metadata: a TIFF must say its resolution (a
// pack knows none, so the unit is "none"), an EXIF block its version, size,
// colour space and, in a JPEG, its resolution, chroma siting and
// components. Allowed: Deflate in TIFF, which the baseline does not list,
// and PNG's creation time written as ISO 8601 rather than as a mail date.
TEST(PhotoMetadata, EveryFormatPassesExiftoolsValidation) {
    ScratchDir dir;
    packwriter::HeaderFields fields;
    fields.scanTime = 1234567890;
    fields.scannerVendor = "ACME";
    packWithFields(dir / "V.PCD", fields);
    packwriter::HeaderFields makerOnly;
    makerOnly.scannerVendor = "ACME";
    packWithFields(dir / "M.PCD", makerOnly);
    packWithFields(dir / "BLANK.PCD", packwriter::HeaderFields{});
    for (const char* pack : {"V.PCD", "M.PCD", "BLANK.PCD"}) {
        for (const Output& o : kOutputs) {
            const std::string name =
                std::string(pack, 1) + std::to_string(o.depth) + "." + o.extension;
            SCOPED_TRACE(name);
            convert(dir.path(), pack, name, o.depth);
            RunOptions options;
            options.workDir = dir.path();
            const RunResult r =
                run(OVPCD_TEST_EXIFTOOL, {"-validate", "-warning", "-a", name}, options);
            EXPECT_EQ(r.status, 0) << r.err;
            std::istringstream lines(r.out);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.rfind("Warning", 0) != 0) continue;
                const bool allowed =
                    line.find("tag 0x0103 Compression") != std::string::npos ||
                    line.find("[minor] Non standard PNG date/time format") != std::string::npos;
                EXPECT_TRUE(allowed) << line;
            }
        }
    }
}

// Header text with control characters, bytes beyond ASCII, quotes, a
// backslash and XML's own characters: every format reads back the text as
// info shows it, and the packet stays well-formed XML in UTF-8. A header of
// 0xFF bytes says only that the scan was not scene-balanced.
TEST(PhotoMetadata, HostileHeaderTextStaysValidXmlAndUtf8) {
    ScratchDir dir;
    packwriter::HeaderFields fields;
    fields.medium = 4;
    fields.scannerVendor = "\x1b[31m<RED>\x07\xe9&\x80\"x'";
    fields.scannerProduct = "\x01]]>\xc3\xa9\xed\xa0\x80";
    fields.copyright = 1;
    fields.rightsFile = "\"q\\\n\t<x>";
    packWithFields(dir / "ODD.PCD", fields);
    makePack(dir / "FF.PCD", {"-size", "384x256", "xc:gray"});
    std::string ff = readFile(dir / "FF.PCD");
    ff.replace(0x809, 0xE00 - 0x809, std::string(0xE00 - 0x809, '\xff'));
    writeFile(dir / "FF.PCD", ff);

    // The header's text as info shows it: bytes outside printable ASCII
    // as \xNN.
    const RunResult info = host({"info", "ODD.PCD"}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    auto shown = [&](const std::string& label) {
        const size_t at = info.out.find(label + ":");
        if (at == std::string::npos) return std::string("<none>");
        const size_t start = info.out.find_first_not_of(' ', at + label.size() + 1);
        return info.out.substr(start, info.out.find('\n', start) - start);
    };
    const std::string maker = "\\x1b[31m<RED>\\x07\\xe9&\\x80\"x'";
    const std::string model = "\\x01]]>\\xc3\\xa9\\xed\\xa0\\x80";
    const std::string rights = "restricted (rights file \"q\\\\x0a\\x09<x>)";
    EXPECT_EQ(shown("scanner maker"), maker);
    EXPECT_EQ(shown("scanner model"), model);
    EXPECT_EQ(shown("copyright"), rights);
    for (const Output& o : kOutputs) {
        const std::string name = "ODD-" + std::to_string(o.depth) + "." + o.extension;
        SCOPED_TRACE(name);
        convert(dir.path(), "ODD.PCD", name, o.depth);
        const Tags tags = exiftoolTags(dir / name);
        for (const char* key : {"IFD0:Make", "XMP-tiff:Make"})
            EXPECT_EQ(tags.count(key) != 0 ? tags.at(key) : "<none>", maker) << key;
        for (const char* key : {"IFD0:Model", "XMP-tiff:Model"})
            EXPECT_EQ(tags.count(key) != 0 ? tags.at(key) : "<none>", model) << key;
        for (const char* key : {"IFD0:Copyright", "XMP-dc:Rights"})
            EXPECT_EQ(tags.count(key) != 0 ? tags.at(key) : "<none>", rights) << key;
        const std::string packet = xmpPacket(dir / name);
        EXPECT_TRUE(cleanUtf8(packet));
        writeFile(dir / "packet.xml", packet);
        EXPECT_TRUE(wellFormedXml(dir / "packet.xml")) << packet;

        const std::string blank = "FF-" + std::to_string(o.depth) + "." + o.extension;
        convert(dir.path(), "FF.PCD", blank, o.depth);
        EXPECT_EQ(embeddedOnly(exiftoolTags(dir / blank)),
                  (Tags{{"XMP-ovpcd:SceneBalance", "False"}}));
    }
}

// The medium decides EXIF's file source: film through a scanner of
// transparent originals, prints through one of reflective ones, a
// synthetic image neither. A pack with no scan time has no digitising time.
TEST(PhotoMetadata, TheMediumIsTheFileSource) {
    struct Case {
        uint8_t medium;
        const char* words;
        const char* source;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {0, "colour negative", "1"},           {2, "colour hard copy", "2"},
        {3, "thermal hard copy", "2"},         {5, "black-and-white reversal", "1"},
        {6, "black-and-white hard copy", "2"}, {7, "internegative", "1"},
        {8, "synthetic image", nullptr},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        packwriter::HeaderFields fields;
        fields.medium = c.medium;
        packWithFields(dir / "M.PCD", fields);
        convert(dir.path(), "M.PCD", "m.png", 8);
        Tags want = {{"XMP-ovpcd:Medium", c.words}, {"XMP-ovpcd:SceneBalance", "False"}};
        if (c.source != nullptr) {
            want["ExifIFD:ExifVersion"] = "0232";
            want["ExifIFD:FileSource"] = c.source;
            want["XMP-exif:FileSource"] = c.source;
            want = withPictureTags(want, Output{"png", 8});
        }
        EXPECT_EQ(embeddedOnly(exiftoolTags(dir / "m.png")), want);
    }
}

// A header left blank (ImageMagick's) embeds nothing: no EXIF, no XMP, and
// the PNG has none of their chunks.
TEST(PhotoMetadata, ABlankHeaderEmbedsNothing) {
    ScratchDir dir;
    makePack(dir / "BLANK.PCD", {"-size", "384x256", "xc:gray"});
    for (const Output& o : kOutputs) {
        const std::string name = "BLANK-" + std::to_string(o.depth) + "." + o.extension;
        SCOPED_TRACE(name);
        convert(dir.path(), "BLANK.PCD", name, o.depth);
        const Tags tags = exiftoolTags(dir / name);
        EXPECT_EQ(embeddedOnly(tags), Tags{});
        for (const char* key : {"IFD0:Make", "IFD0:Model", "IFD0:Copyright", "IFD0:ModifyDate"})
            EXPECT_EQ(tags.count(key), 0u) << key;
    }
    const std::vector<std::string> chunks = pngChunks(readFile(dir / "BLANK-8.png"));
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "eXIf"), 0);
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "iTXt:XML:com.adobe.xmp"), 0);
}

}  // namespace
}  // namespace hosttest
