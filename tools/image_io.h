// PNG and JPEG files in and out (libpng, libjpeg-turbo).
#ifndef HEMIVIEW_TOOLS_IMAGE_IO_H
#define HEMIVIEW_TOOLS_IMAGE_IO_H

#include <string>

#include "image.h"

namespace hvtool {

enum class FileFormat { kPng, kJpeg };

// The input format is told by the file's first bytes, never by its name.
// PNG: 8-bit gray, gray + alpha, RGB and RGBA stay as they are; palette and
// low bit depths are expanded, 16-bit samples reduced to 8 bits.
// JPEG: gray stays gray, colour becomes RGB; CMYK is refused.
Image ReadImageFile(const std::string& path);

// The output format is told by the name: .png, .jpg or .jpeg (any case).
FileFormat FormatFromName(const std::string& path);

// Writes into a temporary file in the same directory and renames it over
// path once complete, so path never holds a partial image. JPEG has no alpha:
// it is dropped.
void WriteImageFile(const std::string& path, const Image& image, int jpegQuality = 90);

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace hvtool

#endif
