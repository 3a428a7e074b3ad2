// A file that appears under its name only once it has been written completely.
#ifndef HEMIVIEW_TOOLS_ATOMIC_FILE_H
#define HEMIVIEW_TOOLS_ATOMIC_FILE_H

#include <cstdio>
#include <string>

namespace hvtool {

// Opens a temporary file beside path (same directory, so the final rename
// cannot cross file systems). Commit() closes it and renames it to path;
// destroying it uncommitted removes the temporary file.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    FILE* stream() { return stream_; }
    void Commit();

private:
    std::string path_;
    std::string tempPath_;
    FILE* stream_ = nullptr;
};

}  // namespace hvtool

#endif
