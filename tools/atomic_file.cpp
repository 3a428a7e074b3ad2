#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image.h"

namespace hvtool {

namespace {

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

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
    if (path.empty() || path.back() == '/') throw ToolError("'" + path + "' is not a file name");
    std::string pattern = DirectoryOf(path) + "/." + BaseOf(path) + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
    tempPath_ = name.data();
    // mkstemp creates the file readable by its owner only; give it the mode a
    // plain fopen would have.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        int error = errno;
        close(fd);
        unlink(tempPath_.c_str());
        throw ToolError("cannot write " + path + ": " + std::strerror(error));
    }
}

AtomicFile::~AtomicFile() {
    if (stream_) fclose(stream_);
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

void AtomicFile::Commit() {
    bool failed = fflush(stream_) != 0 || ferror(stream_);
    int error = errno;
    if (fclose(stream_) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    stream_ = nullptr;
    if (failed) throw ToolError("cannot write " + path_ + ": " + std::strerror(error));
    if (rename(tempPath_.c_str(), path_.c_str()) != 0)
        throw ToolError("cannot write " + path_ + ": " + std::strerror(errno));
    tempPath_.clear();
}

}  // namespace hvtool
