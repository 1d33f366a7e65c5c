/*
 * Takes one file of a convert plan from its header to its written pictures. write() describes the
 * level asked for, names the target from its level and size, looks at what is there, then hands
 * the image writer a producer that streams or reads the rows; writeSalvaged() ends the same way
 * but decodes the whole picture first. missingLevel() and levels() scan the pack without writing,
 * to explain a failure or choose levels. The methods are const and share the plan, the job and the
 * metadata read at construction, and the Outcome in a LevelResult tells the caller whether a
 * smaller level is worth trying.
 */
#include "host/convert_job.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "host/deep_output.h"
#include "host/filter_library.h"
#include "host/image_file.h"
#include "host/levels.h"
#include "host/native_files.h"
#include "host/output_folder.h"
#include "host/pack_header.h"
#include "host/picture.h"
#include "host/rendered_rows.h"
#include "host/report.h"
#include "host/salvage.h"

namespace pcdhost {

bool sixteenBitReadable() {
    return deepOutputAvailable();
}

PackJob::PackJob(const FilterLibrary& library, const ConvertPlan& plan, const ConvertJob& job,
                 const OutputFolder* folder, RowsDone rowsDone)
    : library_(library), plan_(plan), job_(job), folder_(folder), rowsDone_(std::move(rowsDone)) {
    // An unreadable header does not stop the job: the error text is dropped and the metadata
    // reset, so nothing half read reaches a picture.
    std::string headerError;
    if (!readPackMetadata(job.file, metadata_, headerError)) metadata_ = PackMetadata{};
}

// True means `sentence` says why the level cannot be had, be it a failed scan or a level not
// there; false means the scan does not explain the failure.
bool PackJob::missingLevel(int32_t level, std::string& sentence, LevelScan* scanned) const {
    LevelScan local;
    LevelScan& scan = scanned != nullptr ? *scanned : local;
    if (!checkedScan(library_.operations(), job_.file, scan, sentence)) return true;
    // A negative level is a default that was never resolved to a number, so the scan has nothing
    // to say about it.
    if (level < 0 || scan.has(level)) return false;
    sentence = shownName(job_.file) + ": " + scan.missing(level);
    return true;
}

bool PackJob::levels(std::vector<int32_t>& levels, std::string& sentence,
                     LevelScan* scanned) const {
    LevelScan local;
    LevelScan& scan = scanned != nullptr ? *scanned : local;
    if (!checkedScan(library_.operations(), job_.file, scan, sentence) ||
        !chooseLevels(plan_.options, scan, job_.file, levels, sentence))
        return false;
    // chooseLevels has still run, so its refusal holds for max too; only its list is replaced.
    if (plan_.options.levelChoice == LevelChoice::Max) {
        // A pack may list a level it cannot decode (damaged data): the
        // smaller ones stand in for it.
        levels.clear();
        // Largest first, since the caller stops at the first level that gets written: a pack with
        // levels 0 to 4 gives 4, 3, 2, 1, 0.
        for (int32_t level = PCD_LEVEL_COUNT - 1; level >= 0; --level)
            if (scan.has(level)) levels.push_back(level);
    }
    return true;
}

// Splits the target into a leaf and an open folder. With no folder given, where.folder stays null
// and the callers write by the full path instead.
bool PackJob::destinationOf(const std::string& target, Destination& where, std::string& why) const {
    where.leaf = utf8Name(nativePath(target).filename());
    where.folder = folder_;
    if (folder_ == nullptr) return true;
    const std::filesystem::path below =
        nativePath(target).parent_path().lexically_normal().lexically_relative(
            nativePath(folder_->name()).lexically_normal());
    // The target's name may itself hold folders: with the folder out/a, out/a/b/x.tif leaves b to
    // be opened below it, while out/a/x.tif leaves a dot and needs nothing more.
    if (below.empty() || below == ".") return true;
    where.deeper = folder_->below(below, why);
    // where.deeper owns the folder just opened and where.folder merely points to it, so the
    // Destination must live until the picture is written.
    if (!where.deeper) return false;
    where.folder = where.deeper.get();
    return true;
}

LevelResult PackJob::write(int32_t requested) const {
    const FilterOperations& filter = library_.operations();
    const std::string prefix = shownName(job_.file) + ": ";
    LevelResult result;
    // Works on the result in place, so a failure still carries the level, size and target known by
    // then. The sentence is taken by value, which lets the result's own sentence be moved through
    // it.
    auto fail = [&result](Outcome kind, std::string sentence) {
        result.kind = kind;
        result.sentence = std::move(sentence);
        return result;
    };
    OvcLevelInfo description{};
    // Comes first because the target's name may need the real level and size; a request of -1
    // becomes a level number here.
    if (!describeLevel(filter, job_.file, requested, description, result.level, result.sentence))
        return fail(Outcome::Decode, std::move(result.sentence));
    result.width = description.width;
    result.height = description.height;
    result.target = plan_.targetOf(job_, result.level, description.width, description.height);
    Destination where;
    {
        std::string why;
        if (!destinationOf(result.target, where, why)) return fail(Outcome::Write, prefix + why);
    }
    const OutputFolder* folder = where.folder;
    const std::string& leaf = where.leaf;
    if (!plan_.toStandardOutput) {
        // Looked at before the work of decoding; looked at again when the
        // file is put in place.
        std::string why;
        // Written here means go ahead; any other answer but Write, such as an existing picture
        // being kept, is returned before anything is decoded.
        result.kind = folder != nullptr ? targetOutcome(*folder, leaf, plan_.ifPresent, why)
                                        : targetOutcome(result.target, plan_.ifPresent, why);
        if (result.kind == Outcome::Write) return fail(Outcome::Write, prefix + why);
        if (result.kind != Outcome::Written) return result;
    }

    // The rows go to the writer as the filter delivers them (those rendered
    // into another space as their bands are rendered); the 16-bit read
    // gives the picture whole.
    ImageRequest request;
    request.format = plan_.format;
    request.settings = plan_.settings;
    request.metadata = metadata_;
    // Declared out here because the rows are pulled later, inside the image writer, when the
    // branch that filled it has ended.
    Picture deepPicture;
    RowProducer rows;
    // A failure of the filter while the rows come, told from the writer's.
    Outcome decoding = Outcome::Written;
    std::string decodeWhy;
    // The renderer is asked first, so a 16-bit picture in another space is streamed too; the
    // whole-picture read serves 16 bits without a renderer.
    if (plan_.colour.renderer) {
        const int depth = plan_.deep ? 16 : 8;
        request.shape = PictureShape{description.width, description.height, depth};
        // depth is copied because it ends with this block, before the producer runs; the other
        // locals outlive the call and are held by reference.
        rows = [&, depth](RowWriter& writer, std::string& why) {
            if (streamRenderedPicture(filter, job_.file, description, *plan_.colour.renderer, depth,
                                      plan_.settings, writer, rowsDone_, why))
                return true;
            // An empty writer error means the rows stopped on the filter's side. Otherwise
            // `decoding` stays Written and the failure is reported as one of writing.
            if (writer.error().empty()) {
                decoding = Outcome::Decode;
                decodeWhy = why;
            }
            return false;
        };
    } else if (plan_.deep) {
        std::string why;
        if (!readDeepPicture(filter, job_.file, result.level, deepPicture, why))
            return fail(Outcome::Decode, prefix + why);
        request.shape = shapeOf(deepPicture);
        rows = rowsOf(deepPicture);
    } else {
        request.shape = PictureShape{description.width, description.height, 8};
        rows = [&](RowWriter& writer, std::string& why) {
            // Passes the writer's refusal back as the sink's error, which ends the stream; the
            // writer keeps its own error for the test below.
            const RgbRowSink toWriter = [&writer](const uint8_t* rgb, std::string& e) {
                if (writer.row(rgb)) return true;
                e = writer.error();
                return false;
            };
            if (streamPicture(filter, job_.file, description, toWriter, rowsDone_, why))
                return true;
            if (writer.error().empty()) {
                decoding = Outcome::Decode;
                decodeWhy = why;
            }
            return false;
        };
    }

    // Set after the branches, since each assigns the whole shape and would wipe the tag.
    request.shape.colour = plan_.colour.tag;
    std::string why;
    if (plan_.toStandardOutput) {
        // Decides whether --level max goes on: a Decode outcome lets it try the next smaller
        // level, a Write outcome ends the file.
        bool begun = false;
        if (writeImageTo(request, rows, stdout, why, &begun)) return result;
        // A picture that failed before its first row wrote nothing, and a
        // smaller level may still be tried; after it, the picture on
        // standard output is broken.
        if (decoding == Outcome::Decode)
            return fail(begun ? Outcome::Write : Outcome::Decode, prefix + decodeWhy);
        standardOutputFailureSaid();
        return fail(Outcome::Write, prefix + outcomeInfo(Outcome::Write).said +
                                        " the picture to standard output: " + why);
    }
    result.kind = folder != nullptr
                      ? writeImage(request, rows, *folder, leaf, plan_.ifPresent, why)
                      : writeImage(request, rows, result.target, plan_.ifPresent, why);
    if (result.kind != Outcome::Write) return result;
    // writeImage answers Write even when the rows stopped because the filter failed; the flag
    // turns that back into Decode, so that a smaller level can stand in.
    if (decoding == Outcome::Decode) return fail(Outcome::Decode, prefix + decodeWhy);
    return fail(Outcome::Write, prefix + why);
}

// Decode is answered only when nothing could be salvaged. Once the picture is in memory, a later
// failure concerns the output and is answered as Write; `filled` names the rows taken from the
// level below.
LevelResult PackJob::writeSalvaged(int32_t level, std::string& filled) const {
    LevelResult result;
    result.level = level;
    const std::string prefix = shownName(job_.file) + ": ";
    std::string why;
    // Read first: the name may hold the picture's size. A salvage is rare
    // and its level already failed, so the read ahead of the look costs
    // little.
    Picture picture;
    if (!readSalvagedPicture(library_.operations(), job_.file, level, plan_.deep ? 16 : 8, picture,
                             filled, why)) {
        result.kind = Outcome::Decode;
        result.sentence = prefix + "level " + std::to_string(level) + " cannot be salvaged: " + why;
        return result;
    }
    result.width = picture.width;
    result.height = picture.height;
    result.target = plan_.targetOf(job_, level, picture.width, picture.height);
    Destination where;
    if (!plan_.toStandardOutput) {
        if (!destinationOf(result.target, where, why)) {
            result.kind = Outcome::Write;
            result.sentence = prefix + why;
            return result;
        }
        result.kind = where.folder != nullptr
                          ? targetOutcome(*where.folder, where.leaf, plan_.ifPresent, why)
                          : targetOutcome(result.target, plan_.ifPresent, why);
        if (result.kind == Outcome::Write) {
            result.sentence = prefix + why;
            return result;
        }
        // An existing picture that is kept ends the work here, and the salvaged one is dropped.
        if (result.kind != Outcome::Written) return result;
    }
    ImageRequest request;
    request.format = plan_.format;
    request.settings = plan_.settings;
    request.metadata = metadata_;
    request.shape = shapeOf(picture);
    const RowProducer rows = rowsOf(picture);
    if (plan_.toStandardOutput) {
        // No begun flag is needed as in write(): decoding is over, so a failure here can only be
        // the output's.
        if (writeImageTo(request, rows, stdout, why)) return result;
        standardOutputFailureSaid();
        result.kind = Outcome::Write;
        result.sentence =
            prefix + outcomeInfo(Outcome::Write).said + " the picture to standard output: " + why;
        return result;
    }
    result.kind = where.folder != nullptr
                      ? writeImage(request, rows, *where.folder, where.leaf, plan_.ifPresent, why)
                      : writeImage(request, rows, result.target, plan_.ifPresent, why);
    if (result.kind == Outcome::Write) result.sentence = prefix + why;
    return result;
}

}  // namespace pcdhost
