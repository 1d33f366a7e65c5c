#include "host/inputs.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

#include "client/ovpcd_client.h"
#include "host/native_files.h"
#include "host/options.h"
#include "host/report.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

std::string foldedName(const fs::path& path) {
    return lowerCase(utf8Name(path.filename()));
}

// The absolute, normalised form of `path`, without a trailing separator,
// so that its last element is the folder's own name.
fs::path absoluteFolder(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
    if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
    return absolute;
}

// The entry of `folder` that is a folder named `name` (case ignored, as a
// disc's names come in either case once copied), or empty.
fs::path childFolder(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::path found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (foldedName(it->path()) != name) continue;
        std::error_code typeError;
        if (!it->is_directory(typeError)) continue;
        // Of two such folders (a copy on a file system that keeps case),
        // the first by name, for a stable choice.
        if (found.empty() || it->path() < found) found = it->path();
    }
    return found;
}

bool isPackName(const fs::path& path) {
    return lowerCase(utf8Name(path.extension())) == ".pcd";
}

// The disc's overview pack, PHOTO_CD/OVERVIEW.PCD: thumbnails of the
// disc, no picture of its own.
bool isOverviewPack(const fs::path& path) {
    return foldedName(path) == "overview.pcd" &&
           foldedName(absoluteFolder(path.parent_path())) == "photo_cd";
}

// An image pack's first sector starts with 0xFF bytes: a file that starts
// so but lacks the header's signature is a pack cut or damaged, not some
// other file named *.PCD.
// (A plain C stream: the C++ streams would bring the runtime's locales into
// every run of the program.)
bool startsLikePack(const fs::path& path) {
    constexpr size_t kLeadBytes = 8;
#if defined(_WIN32)
    std::FILE* opened = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* opened = std::fopen(path.c_str(), "rb");
#endif
    if (opened == nullptr) return false;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(opened, std::fclose);
    unsigned char lead[kLeadBytes] = {};
    const size_t got = std::fread(lead, 1, kLeadBytes, in.get());
    return got > 0 && std::all_of(lead, lead + got, [](unsigned char c) { return c == 0xFF; });
}

// A file found in a folder: a pack is taken, and so is one that is cut or
// damaged, for the filter to refuse with its reason; the overview pack and
// files without the signature are counted.
void take(const fs::path& path, Inputs& inputs, std::vector<std::string>& found) {
    const std::string name = utf8Name(path);
    if (!isOverviewPack(path) && (hasPackSignature(name) || startsLikePack(path)))
        found.push_back(name);
    else
        ++inputs.notPacks;
}

void searchFolder(const fs::path& folder, bool recursive, Inputs& inputs,
                  std::vector<std::string>& found, std::string& error) {
    std::error_code ec;
    if (!recursive) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_directory(typeError) && isPackName(it->path()))
                take(it->path(), inputs, found);
        }
    } else {
        // Linked folders are not followed: a link back up would loop, and
        // one elsewhere leads out of the tree that was named.
        const auto options = fs::directory_options::skip_permission_denied;
        for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code typeError;
            if (it->is_directory(typeError)) continue;
            if (isPackName(it->path())) take(it->path(), inputs, found);
        }
    }
    if (ec) error = shownName(utf8Name(folder)) + ": cannot read the folder: " + ec.message();
}

}  // namespace

bool hasPackSignature(const std::string& file) {
    return ovcLooksLikePack(file.c_str()) != 0;
}

Inputs gatherInputs(const std::vector<std::string>& operands, bool recursive) {
    Inputs inputs;
    for (const std::string& operand : operands) {
        if (fileKind(operand, true) != FileKind::Folder) {
            inputs.files.push_back(operand);
            continue;
        }
        const fs::path folder = nativePath(operand);
        fs::path images;
        if (recursive) {
            images = folder;
        } else {
            const std::string own = foldedName(absoluteFolder(folder));
            if (own == "images") {
                images = folder;
            } else {
                const fs::path disc = own == "photo_cd" ? folder : childFolder(folder, "photo_cd");
                if (!disc.empty()) images = childFolder(disc, "images");
            }
        }
        if (images.empty()) {
            inputs.errors.push_back(shownName(operand) +
                                    ": is a folder but no Photo CD disc (it has no PHOTO_CD/IMAGES "
                                    "folder); -r searches every folder below it");
            continue;
        }
        std::vector<std::string> found;
        std::string error;
        searchFolder(images, recursive, inputs, found, error);
        if (!error.empty()) {
            inputs.errors.push_back(error);
        } else if (found.empty()) {
            inputs.errors.push_back(shownName(utf8Name(images)) + ": no Photo CD image pack in it" +
                                    (recursive ? "" : " (-r searches every folder below it)"));
        }
        std::sort(found.begin(), found.end());
        inputs.files.insert(inputs.files.end(), found.begin(), found.end());
    }
    return inputs;
}

fs::path commonFolder(const std::vector<std::string>& files) {
    fs::path common;
    bool first = true;
    for (const std::string& file : files) {
        const fs::path folder = absoluteFolder(nativePath(file)).parent_path();
        if (first) {
            common = folder;
            first = false;
            continue;
        }
        fs::path shared;
        auto a = common.begin();
        auto b = folder.begin();
        for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
        common = shared;
    }
    return common;
}

fs::path folderBelow(const fs::path& root, const std::string& file) {
    const fs::path folder = absoluteFolder(nativePath(file)).parent_path();
    fs::path relative = folder.lexically_relative(root);
    if (relative == ".") relative.clear();
    return relative;
}

}  // namespace pcdhost
