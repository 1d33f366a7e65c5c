/*
 * Opens a folder for output and walks from it to folders below, making the missing ones and
 * refusing any way that leads outside. Two implementations share the naming and error sentences at
 * the top. On Windows, paths are checked by name and each folder passed is kept open by a handle
 * that blocks its renaming. Elsewhere, each step is taken relative to an open descriptor, and
 * links are expanded by hand, part by part. Each object owns what it opened and closes it when
 * destroyed.
 */
#include "host/output_folder.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>

#include "host/report.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

// Leaves out a folder that adds nothing and doubles no slash: "." and "a" give "a", "/" and "a"
// give "/a", "out" and "a" give "out/a".
std::string joined(const std::string& folder, const std::string& leaf) {
    if (folder.empty() || folder == ".") return leaf;
    return folder.back() == '/' ? folder + leaf : folder + "/" + leaf;
}

std::string outsideSentence(const std::string& link, const std::string& base) {
    return "will not write through " + shownName(link) +
           ": it is a symbolic link that does not lead to a folder inside " + shownName(base);
}

}  // namespace

std::string OutputFolder::nameOf(const std::string& leaf) const {
    return joined(name_, leaf);
}

// A file without a folder part, such as "a.jpg", has an empty parent and is held in ".";
// "out/a.jpg" is held in "out".
std::unique_ptr<OutputFolder> OutputFolder::holding(const std::string& file, std::string& error) {
    const fs::path parent = nativePath(file).parent_path();
    const std::string name = parent.empty() ? std::string(".") : utf8Name(parent);
    std::string why;
    // opened() gives only the bare cause, so that this method and open() can each put it into
    // their own sentence.
    std::unique_ptr<OutputFolder> folder = opened(name, why);
    // Said as the file's write that it is.
    if (!folder) error = "cannot write into " + shownName(name) + ": " + why;
    return folder;
}

std::unique_ptr<OutputFolder> OutputFolder::open(const std::string& name, std::string& error) {
    std::string why;
    std::unique_ptr<OutputFolder> folder = opened(name, why);
    if (!folder)
        error = "cannot use the output folder " + shownName(name.empty() ? "." : name) + ": " + why;
    return folder;
}

#if defined(_WIN32)

namespace {

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. FILE_SHARE_DELETE is
// left out on purpose: without it, others cannot rename or delete the folder while the handle is
// open. Failure is turned into null, so callers test for one value.
void* heldFolder(const fs::path& path) {
    HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}  // namespace

OutputFolder::~OutputFolder() {
    for (void* handle : held_) CloseHandle(handle);
}

std::unique_ptr<OutputFolder> OutputFolder::opened(const std::string& name, std::string& why) {
    std::unique_ptr<OutputFolder> folder(new OutputFolder());
    folder->name_ = name.empty() ? std::string(".") : name;
    const FileKind kind = fileKind(folder->name_, true);
    if (kind != FileKind::Folder) {
        why = kind == FileKind::Missing ? std::strerror(ENOENT) : "not a folder";
        return nullptr;
    }
    void* handle = heldFolder(nativePath(folder->name_));
    if (handle == nullptr) {
        why = systemMessage(GetLastError());
        return nullptr;
    }
    folder->held_.push_back(handle);
    return folder;
}

// Walks the parts by their full names, holding each folder before the next is looked at. On a
// refusal, the handles gathered so far are closed with the unfinished object, but folders already
// made stay on disk.
std::unique_ptr<OutputFolder> OutputFolder::below(const fs::path& relative,
                                                  std::string& error) const {
    std::error_code ec;
    // Resolved through all links once, since link targets below are resolved the same way and the
    // two can then be compared part by part.
    const fs::path root = fs::canonical(nativePath(name_), ec);
    if (ec) {
        error = "cannot use the output folder " + shownName(name_) + ": " + ec.message();
        return nullptr;
    }
    std::unique_ptr<OutputFolder> made(new OutputFolder());
    fs::path folder = nativePath(name_);
    for (const fs::path& part : relative) {
        folder /= part;
        const std::string name = utf8Name(folder);
        FileKind kind = fileKind(name, false);
        if (kind == FileKind::Missing) {
            fs::create_directory(folder, ec);
            if (ec) {
                error = "cannot make the folder " + shownName(name) + ": " + ec.message();
                return nullptr;
            }
            // Looked at again rather than taken to be a folder, so whatever now bears the name
            // goes through the same checks as something that was there before.
            kind = fileKind(name, false);
        }
        if (kind == FileKind::Link) {
            const fs::path target = fs::canonical(folder, ec);
            // With the root C:\out, a target C:\out\a gives "a" and passes, while C:\other gives
            // "..\other" and is refused. A target on another drive gives an empty path, which is
            // refused too.
            const fs::path inside = ec ? fs::path() : target.lexically_relative(root);
            const bool within = !inside.empty() && *inside.begin() != "..";
            if (!within || fileKind(utf8Name(target), false) != FileKind::Folder) {
                error = outsideSentence(name, name_);
                return nullptr;
            }
        } else if (kind != FileKind::Folder) {
            error = "cannot make the folder " + shownName(name) + ": it is " + kindName(kind);
            return nullptr;
        }
        void* handle = heldFolder(folder);
        if (handle == nullptr) {
            error =
                "cannot use the folder " + shownName(name) + ": " + systemMessage(GetLastError());
            return nullptr;
        }
        made->held_.push_back(handle);
    }
    made->name_ = utf8Name(folder);
    return made;
}

FileKind OutputFolder::kindOf(const std::string& leaf) const {
    return fileKind(nameOf(leaf), false);
}

#else

namespace {

// A descriptor closed on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The swap hands the old descriptor to the other object, whose destructor closes it; nothing
    // leaks and nothing is closed twice.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership: the caller must close the descriptor from now on.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

FileKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    if (S_ISFIFO(mode)) return FileKind::Pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

// O_NOFOLLOW together with O_DIRECTORY makes the open fail on a link or anything else that is not
// a folder; below() then finds out which it was.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// As many links as the system itself goes through in one name.
constexpr int kMostLinks = 40;

}  // namespace

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<OutputFolder> OutputFolder::opened(const std::string& name, std::string& why) {
    std::unique_ptr<OutputFolder> folder(new OutputFolder());
    folder->name_ = name.empty() ? std::string(".") : name;
    // The folder named by the user is theirs to name through a link.
    folder->fd_ = ::open(folder->name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd_ < 0) {
        // Saved at once, since later library calls may change errno.
        const int error = errno;
        why = error == ENOTDIR ? std::string("not a folder") : std::string(std::strerror(error));
        return nullptr;
    }
    return folder;
}

// Keeps a list of parts still to walk and a stack of open folders. For "a/b" where a is a link to
// "c/d", the list goes from a, b to c, d, b with fromLink at 2; c and d are reported as "a", and b
// then as "a/b".
std::unique_ptr<OutputFolder> OutputFolder::below(const fs::path& relative,
                                                  std::string& error) const {
    // The folders from this one down to where the walk is: ".." goes one
    // back, and never above this folder.
    std::vector<Descriptor> path;
    // The innermost folder opened so far, or this one at the start; the system calls below are
    // made relative to it.
    const auto here = [&] { return path.empty() ? fd_ : path.back().get(); };
    std::deque<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    // The name the components are said by: a link's own, while its target is walked.
    std::string shown = name_;
    size_t fromLink = 0;  // the parts still to walk that a link put there
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        const bool linked = fromLink > 0;
        if (linked) --fromLink;
        if (!linked) shown = joined(shown, part);
        // An empty part comes from a trailing slash; like "." it stays where it is.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (path.empty()) {
                error = outsideSentence(shown, name_);
                return nullptr;
            }
            // Goes back by dropping a descriptor instead of opening "..", so the way back is the
            // way the walk came even if a folder was moved meanwhile.
            path.pop_back();
            continue;
        }
        int fd = ::openat(here(), part.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST is no failure: another process may have made the folder since the first try.
            // The second open uses the same flags, so a link that turned up there is still not
            // followed.
            if (::mkdirat(here(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                error = "cannot make the folder " + shownName(shown) + ": " + std::strerror(errno);
                return nullptr;
            }
            fd = ::openat(here(), part.c_str(), kFolderFlags);
        }
        if (fd >= 0) {
            path.emplace_back(fd);
            continue;
        }
        // Kept before fstatat can overwrite it, as it is the reason reported when the part is
        // missing or is a folder that would not open.
        const int why = errno;
        struct stat info {};
        const FileKind kind = ::fstatat(here(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                                  ? kindOfMode(info.st_mode)
                                  : FileKind::Missing;
        if (kind != FileKind::Link) {
            error = "cannot make the folder " + shownName(shown) + ": " +
                    (kind == FileKind::Missing || kind == FileKind::Folder
                         ? std::string(std::strerror(why))
                         : "it is " + std::string(kindName(kind)));
            return nullptr;
        }
        // A link: what it names is walked from the folder it lies in, one
        // folder at a time like the rest.
        std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t got = ::readlinkat(here(), part.c_str(), target.data(), target.size());
        // An absolute target is refused wherever it leads. The link count covers the whole walk,
        // which ends a link that points to itself.
        if (got <= 0 || static_cast<size_t>(got) >= target.size() || target[0] == '/' ||
            ++links > kMostLinks) {
            error = outsideSentence(shown, name_);
            return nullptr;
        }
        target.resize(static_cast<size_t>(got));
        const fs::path named(target);
        std::vector<std::string> inner;
        for (const fs::path& p : named) inner.push_back(p.string());
        // Put in front of the remaining parts, in order, so the target is walked before what
        // followed the link.
        parts.insert(parts.begin(), inner.begin(), inner.end());
        fromLink += inner.size();
        if (inner.empty()) {
            error = outsideSentence(shown, name_);
            return nullptr;
        }
    }
    std::unique_ptr<OutputFolder> made(new OutputFolder());
    made->name_ = joined(name_, relative.string());
    // When the walk ends where it began, the descriptor is duplicated, because both objects will
    // close their own. Otherwise the last one is taken out of the stack, and the folders passed on
    // the way are closed on return.
    made->fd_ = path.empty() ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : path.back().release();
    if (made->fd_ < 0) {
        error = "cannot use the folder " + shownName(made->name_) + ": " + std::strerror(errno);
        return nullptr;
    }
    return made;
}

FileKind OutputFolder::kindOf(const std::string& leaf) const {
    struct stat info {};
    // Looked up from the held descriptor, so the answer concerns the folder that was opened, even
    // if its name now leads elsewhere.
    if (::fstatat(fd_, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::Missing;
    return kindOfMode(info.st_mode);
}

#endif

}  // namespace pcdhost
