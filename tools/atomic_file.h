// Writing a result: a file that appears under its name only once it has been
// written completely, or standard output.
#ifndef HEMIVIEW_TOOLS_ATOMIC_FILE_H
#define HEMIVIEW_TOOLS_ATOMIC_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace hvtool {

// The file a name leads to: the name itself, or, through a chain of symbolic
// links, the file the last link names (which may not exist yet).
std::string ResolveLinks(const std::string& path);

// Throws ToolError when path cannot be an output file: a directory, or a name
// ending in '/'. "-" (standard output) passes.
void CheckOutputPath(const std::string& path);

// Writes bytes to path ("-" for standard output). A file is written into a
// temporary file beside the file that path leads to (through symbolic links,
// which stay links) and renamed over it once complete, so it never holds a
// partial result and stays as it was when the write fails (a full disk: "no
// space left on device"). An existing file keeps its permission bits (and,
// where allowed, its owner); a new one gets 0666 less the umask.
void WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes);

// A file written by a library that opens it by name: Temporary() is a new
// file beside the file that path leads to, with the mode that WriteOutput
// would give; Commit() renames it over that file, and a TemporaryOutput
// destroyed without Commit removes it, so the file under path is complete or
// as it was.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::string& path);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    const std::string& Temporary() const { return temp_; }
    void Commit();

private:
    std::string path_, target_, temp_;
    bool committed_ = false;
};

}  // namespace hvtool

#endif
