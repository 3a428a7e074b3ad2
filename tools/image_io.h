// PNG and JPEG files in and out (libpng, libjpeg-turbo).
#ifndef HEMIVIEW_TOOLS_IMAGE_IO_H
#define HEMIVIEW_TOOLS_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <hemiview_camera.h>

#include "image.h"

namespace hvtool {

enum class FileFormat { kPng, kJpeg };

// The input format is told by the file's first bytes, never by its name; the
// input is read once from its start, so a pipe, a FIFO or "-" (standard
// input) is read like a file. Images larger than the camera layer takes
// (hemiview::kMaxInputSide a side) are refused before anything is allocated
// for their pixels.
// PNG: 8-bit gray, gray + alpha, RGB and RGBA stay as they are; palette and
// low bit depths are expanded to 8 bits, transparency becomes alpha, and
// 16-bit samples are scaled to 8 bits (v * 255 / 65535, rounded: the
// brightness stays, no gamma is applied). JPEG: gray stays gray, colour
// becomes RGB, CMYK is refused; an EXIF orientation is applied, so the image
// is the one a viewer shows.
Image ReadImageFile(const std::string& path);

// The same reader on bytes in memory; name is what the messages call them.
// maxPixels may lower the pixel limit for a caller with less memory.
Image DecodeImage(const uint8_t* data, size_t size, const std::string& name,
                  int64_t maxPixels = hemiview::kMaxInputPixels);

// "png", "jpg" or "jpeg" (any case) as --format gives it.
FileFormat ParseFileFormat(const std::string& name);
// The output format from the name's extension: .png, .jpg or .jpeg (any
// case); nothing for other names.
std::optional<FileFormat> FormatOfName(const std::string& path);

// The file's bytes. JPEG has no alpha: it is dropped.
std::vector<uint8_t> EncodeImage(const Image& image, FileFormat format, int jpegQuality = 90);

// Encodes and writes through WriteOutput (path "-" is standard output).
void WriteImageFile(const std::string& path, const Image& image, FileFormat format, int jpegQuality = 90);
// The format from the name.
void WriteImageFile(const std::string& path, const Image& image, int jpegQuality = 90);

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace hvtool

#endif
