// An 8-bit interleaved image as the tool reads, renders and writes it, and the
// error type every part of the tool reports through.
#ifndef HEMIVIEW_TOOLS_IMAGE_H
#define HEMIVIEW_TOOLS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace hvtool {

// Exit codes: 1 for a failure while working (files, formats, detection),
// 2 for a command line that cannot be used.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, int exitCode = kExitFailure)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

class UsageError : public ToolError {
public:
    explicit UsageError(const std::string& message) : ToolError(message, kExitUsage) {}
};

// The system's message for an errno value, starting in lower case as the
// tool's messages do ("no space left on device").
std::string ErrnoText(int error);

// Rows follow each other without padding: row y starts at y * width * channels.
// channels: 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;

    Image() = default;
    Image(int w, int h, int c)
        : width(w), height(h), channels(c),
          pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(c)) {}

    size_t stride() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
};

}  // namespace hvtool

#endif
