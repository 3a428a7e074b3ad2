/*
 * Writes a result so that its name leads to either the old content or the complete new one.
 * WriteOutput, for bytes in memory, and TemporaryOutput, for a writer that needs a file name, both
 * check the path, follow its symbolic links, create a temporary file in the target's directory and
 * rename it over the target at the end. Until that rename the target is not touched, and the
 * temporary file is removed when the write or the rename fails.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "image.h"

namespace hvtool {

std::string ErrnoText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

namespace {

// "a/out.png" gives "a", "/out.png" gives "/" and "out.png" gives ".", so the result can always be
// followed by "/" and a name.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const uint8_t* data, size_t size, int* error) {
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked; the next round goes on from done.
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            // A signal arrived before any byte was written: the same bytes are tried again.
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        // Without an error code from the system, a write of nothing would repeat forever; it
        // counts as a full disk.
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    // The limit ends a cycle of links, which is then reported as ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        // The extra byte shows a cut target: a result that fills the buffer may be incomplete.
        // Some file systems give a link the size 0, hence the 255.
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return current;
        std::string next(target.data(), static_cast<size_t>(n));
        // A relative target counts from the link's own directory: "/a/link" pointing to "b/c"
        // leads to "/a/b/c".
        current = next[0] == '/' ? next : DirectoryOf(current) + "/" + next;
    }
    throw ToolError("cannot write " + path + ": " + ErrnoText(ELOOP));
}

void CheckOutputPath(const std::string& path) {
    if (path == "-") return;
    // Has to come before path.back(), which is undefined for an empty string.
    if (path.empty()) throw UsageError("the output name is empty");
    struct stat info;
    // stat follows links, so a link to a directory is refused too.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw ToolError("cannot write " + path + ": it is a directory");
    if (path.back() == '/') throw ToolError("cannot write " + path + ": not a file name");
}

namespace {

// A new file beside target, with the mode of the file it replaces (or the
// one a plain open would give a new file); its name.
std::string MakeTemporary(const std::string& path, const std::string& target, int* fdOut) {
    // The temporary file shares the target's directory because rename cannot move a file to
    // another file system.
    std::string pattern = DirectoryOf(target) + "/." + BaseOf(target) + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot write " + path + ": " + ErrnoText(errno));
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0) {
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's own files keep their owner; the mode still holds.
        }
        // Set after fchown, which can clear the set-user-ID and set-group-ID bits.
        fchmod(fd, existing.st_mode & 07777);
    } else {
        // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    *fdOut = fd;
    return name.data();
}

}  // namespace

TemporaryOutput::TemporaryOutput(const std::string& path) : path_(path) {
    CheckOutputPath(path);
    target_ = ResolveLinks(path);
    int fd = -1;
    temp_ = MakeTemporary(path, target_, &fd);
    // Only the name is needed from here on; the writer opens the file itself.
    close(fd);
}

TemporaryOutput::~TemporaryOutput() {
    if (!committed_) unlink(temp_.c_str());
}

void TemporaryOutput::Commit() {
    // When this throws, committed_ is still false and the destructor removes the temporary file.
    if (rename(temp_.c_str(), target_.c_str()) != 0) throw ToolError("cannot write " + path_ + ": " + ErrnoText(errno));
    committed_ = true;
}

void WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    int error = 0;
    if (path == "-") {
        if (!WriteAll(STDOUT_FILENO, bytes.data(), bytes.size(), &error))
            throw ToolError("cannot write standard output: " + ErrnoText(error));
        return;
    }
    CheckOutputPath(path);
    const std::string target = ResolveLinks(path);
    std::string pattern = DirectoryOf(target) + "/." + BaseOf(target) + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot write " + path + ": " + ErrnoText(errno));
    const std::string temp = name.data();
    // mkstemp makes the file readable by its owner only: give it the mode of
    // the file it replaces, or the one a plain open would give a new file.
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0) {
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's own files keep their owner; the mode still holds.
        }
        fchmod(fd, existing.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    bool written = WriteAll(fd, bytes.data(), bytes.size(), &error);
    // close can report a write error that came late. It runs after a failed write as well, to
    // release the descriptor, but then the first error is kept.
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temp.c_str());
        throw ToolError("cannot write " + path + ": " + ErrnoText(error));
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        // Saved first, since unlink may change errno.
        error = errno;
        unlink(temp.c_str());
        throw ToolError("cannot write " + path + ": " + ErrnoText(error));
    }
}

}  // namespace hvtool
