// sheet: an index sheet of packs, like the index print that comes with a
// disc: each pack's 192x128 picture, upright as the filter delivers it, in
// a grid on white, with its file name under it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "host/bitmap_font.h"
#include "host/commands.h"
#include "host/image_file.h"
#include "host/inputs.h"
#include "host/levels.h"
#include "host/native_files.h"
#include "host/stop_signals.h"
#include "host/parallel.h"
#include "host/picture.h"
#include "host/report.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSheetLevel = 1;  // 192x128
constexpr int32_t kBox = 192;       // a cell's picture area: square, so portrait ones fit
constexpr int32_t kGap = 8;         // between cells and around them
constexpr int32_t kLineHeight = kGlyphHeight + 3;
constexpr int32_t kLabelHeight = 4 + 2 * kLineHeight;  // the name, and "failed" where it did
constexpr int32_t kCellHeight = kBox + kLabelHeight;
// One blank column follows each glyph.
constexpr int32_t kAdvance = kGlyphWidth + 1;
// The last character needs no blank column after it, hence the 1 added to the box.
constexpr int32_t kLineCharacters = (kBox + 1) / kAdvance;
constexpr int kDefaultColumns = 6;

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kInk{0, 0, 0};
constexpr Colour kFailedInk{160, 0, 0};
constexpr Colour kFailedCell{200, 200, 200};

// The whole sheet as one RGB picture, white from the start, its cells numbered row by row. Drawing
// does no bounds checks: callers keep pictures within kBox and texts within kLineCharacters, or
// they would run into neighbouring cells.
class Sheet {
public:
    // `count` must not be 0, or columns_ would be 0 and divide; runSheet() returns before this
    // when there are no files. 14 packs at 6 columns make (14 + 5) / 6 = 3 rows and a width of 6 *
    // 192 + 7 * 8 = 1208. With fewer packs than columns the sheet narrows: 4 packs are 808 wide.
    Sheet(size_t count, int columns)
        : columns_(static_cast<int32_t>(std::min<size_t>(count, static_cast<size_t>(columns)))),
          rows_(static_cast<int32_t>((count + static_cast<size_t>(columns_) - 1) /
                                     static_cast<size_t>(columns_))) {
        picture_.width = columns_ * kBox + (columns_ + 1) * kGap;
        picture_.height = rows_ * kCellHeight + (rows_ + 1) * kGap;
        picture_.rgb.assign(
            static_cast<size_t>(picture_.width) * static_cast<size_t>(picture_.height) * 3, 255);
    }

    const Picture& picture() const { return picture_; }

    // The top left corner of the cell of the `index`th pack.
    int32_t cellX(size_t index) const {
        // With 6 columns, index 8 is in column 2: 8 + 2 * 200 = 408.
        return kGap + static_cast<int32_t>(index % static_cast<size_t>(columns_)) * (kBox + kGap);
    }
    int32_t cellY(size_t index) const {
        return kGap +
               static_cast<int32_t>(index / static_cast<size_t>(columns_)) * (kCellHeight + kGap);
    }

    // Cells do not overlap: each is drawn by one thread at a time.
    void placePicture(size_t index, const Picture& picture) {
        // Centred in the square: a 192x128 picture starts 32 rows down, a 128x192 one 32 columns
        // in.
        const int32_t x0 = cellX(index) + (kBox - picture.width) / 2;
        const int32_t y0 = cellY(index) + (kBox - picture.height) / 2;
        const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
        for (int32_t y = 0; y < picture.height; ++y)
            std::copy_n(picture.rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes,
                        pixel(x0, y0 + y));
    }

    void fill(size_t index, int32_t width, int32_t height, Colour colour) {
        const int32_t x0 = cellX(index) + (kBox - width) / 2;
        const int32_t y0 = cellY(index) + (kBox - height) / 2;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) set(x0 + x, y0 + y, colour);
    }

    // `text` centred on line `line` (0, 1) under the cell's picture area.
    void label(size_t index, int line, const std::string& text, Colour colour) {
        // Less the blank column after the last character, so that the glyphs themselves are
        // centred.
        const int32_t width = static_cast<int32_t>(text.size()) * kAdvance - 1;
        int32_t x = cellX(index) + (kBox - width) / 2;
        const int32_t y = cellY(index) + kBox + 4 + line * kLineHeight;
        for (const char c : text) {
            const Glyph& glyph = glyphOf(c);
            // A glyph row holds its leftmost column in bit kGlyphWidth - 1; only set bits are
            // drawn, and the white around them stays.
            for (int32_t row = 0; row < kGlyphHeight; ++row)
                for (int32_t column = 0; column < kGlyphWidth; ++column)
                    if ((glyph[static_cast<size_t>(row)] >> (kGlyphWidth - 1 - column) & 1) != 0)
                        set(x + column, y + row, colour);
            x += kAdvance;
        }
    }

private:
    uint8_t* pixel(int32_t x, int32_t y) {
        return picture_.rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(picture_.width) +
                                      static_cast<size_t>(x)) *
                                         3;
    }
    void set(int32_t x, int32_t y, Colour colour) {
        uint8_t* p = pixel(x, y);
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }

    int32_t columns_;
    int32_t rows_;
    Picture picture_;
};

// A file's name as the font can draw it, on one line: each character the
// font lacks (a control character, each character beyond ASCII) is one
// '?', and a name too long for the cell ends in "..".
std::string labelOf(const std::string& file) {
    const std::string name = utf8Name(nativePath(file).filename());
    std::string text;
    for (const char c : name) {
        // Unsigned, since a plain char may be negative beyond ASCII and the range tests would miss
        // it.
        const auto byte = static_cast<unsigned char>(c);
        // The lead byte has already given the '?': "é", the bytes C3 A9, becomes one '?' and not
        // two.
        if (byte >= 0x80 && byte < 0xC0) continue;  // the rest of a UTF-8 sequence
        text.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    // Two characters make way for the dots, so a cut name is exactly kLineCharacters long.
    if (text.size() > static_cast<size_t>(kLineCharacters))
        text = text.substr(0, static_cast<size_t>(kLineCharacters) - 2) + "..";
    return text;
}

// A format given in the options wins over the file's extension, which is compared without regard
// to case. runSheet() calls this before it gathers any input, so a wrong name is refused before a
// pack is read.
ImageFormat sheetFormat(const Options& options) {
    const std::string extension = lowerCase(utf8Name(nativePath(options.output).extension()));
    ImageFormat format = ImageFormat::Png;
    if (options.format)
        format = *options.format;
    else if (extension == ".ppm")
        format = ImageFormat::Ppm;
    else if (extension != ".png")
        throw UsageError{"the index sheet is written as PNG or PPM: name it .png or .ppm"};
    if (format == ImageFormat::Png && !pngAvailable())
        throw UsageError{"this build cannot write PNG files; name the sheet .ppm"};
    return format;
}

}  // namespace

// Draws the packs' cells in parallel into one Sheet, then writes it from this thread. A pack that
// fails costs only its own cell: the sheet is still written, but the exit status is kExitFailed.
int runSheet(const FilterLibrary& library, const Options& options) {
    if (options.output.empty() || options.output == "-")
        throw UsageError{"sheet needs -o SHEET.png, the file to write"};
    const ImageFormat format = sheetFormat(options);
    const Inputs inputs = gatherInputs(options.files, options.recursive);
    const std::vector<std::string>& files = inputs.files;
    Reporter reporter(files.size(), errorsOnTerminal());
    // These do not end the run while there are files left to draw, but they count in the exit
    // status at the end.
    for (const std::string& error : inputs.errors) reporter.failure(error);
    if (files.empty()) {
        reporter.failure("pcdhost: no image pack to put on the sheet; nothing written");
        return kExitFailed;
    }
    reporter.start();

    const StoppableBatch stoppable;
    const FilterOperations& filter = library.operations();
    Sheet sheet(files.size(), options.columns != 0 ? options.columns : kDefaultColumns);
    // Atomic, as drawOne() adds to it from several threads.
    std::atomic<size_t> failed{0};
    // The level-1 picture of one pack, into its cell; false with a
    // sentence (not yet naming the file) in `error`. fltInfo and the
    // fltLoad that follows it are one thread's.
    auto placePack = [&](size_t index, std::string& error) {
        const std::string& file = files[index];
        LevelScan scan;
        if (!checkedScan(filter, file, scan, error)) return false;
        if (!scan.has(kSheetLevel)) {
            error = "the pack has no level 1 (192x128); levels present: " + scan.list();
            return false;
        }
        OvcLevelInfo description{};
        int32_t level = -1;
        Picture picture;
        if (!describeLevel(filter, file, kSheetLevel, description, level, error) ||
            !loadPicture(filter, file, description, picture, error))
            return false;
        // placePicture() copies without checking, so a larger picture has to be turned away here.
        if (picture.width > kBox || picture.height > kBox) {
            error = "the filter delivered a picture of " + sizeText(picture.width, picture.height) +
                    " at level 1";
            return false;
        }
        sheet.placePicture(index, picture);
        return true;
    };
    // Exceptions are caught within it, so that one pack's failure becomes a failed cell and the
    // other packs go on. After a stop, the packs not yet begun return at once, neither labelled
    // nor counted as done.
    auto drawOne = [&](size_t index) {
        if (stopRequested()) return;
        const std::string& file = files[index];
        std::string error;
        bool ok = false;
        try {
            ok = placePack(index, error);
        } catch (const std::bad_alloc&) {
            error = "not enough memory for its picture";
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        sheet.label(index, 0, labelOf(file), kInk);
        if (!ok) {
            const Dimension size = ladderSize(kSheetLevel);
            // Nothing of the picture lies beneath: placePack() draws only as its last step, once
            // every check has passed.
            sheet.fill(index, size.width, size.height, kFailedCell);
            sheet.label(index, 1, "failed", kFailedInk);
            // Some sentences name the file already.
            const std::string prefix = shownName(file) + ": ";
            // rfind() from position 0 can match only at the start, so this asks whether the
            // sentence begins with the name, which is then not put before it twice.
            reporter.failure(error.rfind(prefix, 0) == 0 ? error : prefix + error);
            failed.fetch_add(1);
        }
        reporter.fileDone();
    };
    // The sheet and the failure count are used on this thread only after this call; 0 jobs means
    // as many as there are processors.
    runParallel(files.size(), options.jobs != 0 ? options.jobs : processorCount(), drawOne);
    // Takes the bar away before the closing lines, which would otherwise be followed by it again.
    reporter.finish();
    // Asked once more after the drawing: a stop leaves cells blank, so the sheet is dropped, even
    // if the signal came only after the last cell.
    if (const int signal = stopRequested()) {
        std::fprintf(stderr, "pcdhost: %s: the sheet was not written\n", stoppedBy(signal).c_str());
        return outcomeInfo(Outcome::Stopped).exitStatus;
    }

    std::string error;
    if (writeImage(sheet.picture(), format, options.output, Outcome::Written, error) !=
        Outcome::Written) {
        reporter.failure("pcdhost: " + error);
        return kExitFailed;
    }
    // Counts failed cells only; inputs that could not be gathered have no cell and are not in the
    // line below, yet they too make the status kExitFailed.
    const size_t failures = failed.load();
    reporter.success("index sheet of " + std::to_string(files.size()) + " pack" +
                     (files.size() == 1 ? "" : "s") +
                     (failures > 0 ? " (" + std::to_string(failures) + " failed)" : "") + " -> " +
                     shownName(options.output));
    return failures == 0 && inputs.errors.empty() ? kExitOk : kExitFailed;
}

}  // namespace pcdhost
