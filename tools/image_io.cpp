#include "image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "atomic_file.h"

namespace hvtool {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// ---- PNG, through libpng's simplified interface ----

int PngFormatChannels(png_uint_32 format) {
    return ((format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1) + ((format & PNG_FORMAT_FLAG_ALPHA) ? 1 : 0);
}

png_uint_32 PngFormatFor(int channels) {
    switch (channels) {
        case 1: return PNG_FORMAT_GRAY;
        case 2: return PNG_FORMAT_GA;
        case 3: return PNG_FORMAT_RGB;
        default: return PNG_FORMAT_RGBA;
    }
}

Image ReadPng(FILE* stream, const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&png, stream))
        throw ToolError("cannot read " + path + ": " + png.message);
    int channels = PngFormatChannels(png.format);
    // Reading as plain 8-bit gray/GA/RGB/RGBA expands palettes and low bit
    // depths and reduces 16-bit samples; 8-bit files come through unchanged.
    png.format = PngFormatFor(channels);
    if (png.width > 65535 || png.height > 65535) {
        png_image_free(&png);
        throw ToolError("cannot read " + path + ": " + std::to_string(png.width) + "x" +
                        std::to_string(png.height) + " is too large");
    }
    Image image(static_cast<int>(png.width), static_cast<int>(png.height), channels);
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), static_cast<png_int_32>(image.stride()),
                               nullptr)) {
        // libpng says only "Read Error" for a file that ends early.
        std::string why = std::strcmp(png.message, "Read Error") == 0 ? "the file is damaged or cut short"
                                                                       : png.message;
        throw ToolError("cannot read " + path + ": " + why);
    }
    return image;
}

void WritePng(FILE* stream, const std::string& path, const Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PngFormatFor(image.channels);
    if (!png_image_write_to_stdio(&png, stream, 0, image.pixels.data(),
                                  static_cast<png_int_32>(image.stride()), nullptr))
        throw ToolError("cannot write " + path + ": " + png.message);
}

// ---- JPEG, through libjpeg: errors come back by longjmp into the function
// that set up the jump, never through the library's frames by exception. ----

struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    longjmp(errors->jump, 1);
}

// Warnings stay quiet, except a file that ends early: that is a damaged file,
// not a picture.
void JpegMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(info);
}

JpegErrors* InstallJpegErrors(JpegErrors* errors) {
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = JpegErrorExit;
    errors->manager.emit_message = JpegMessage;
    errors->message[0] = '\0';
    return errors;
}

Image ReadJpeg(FILE* stream, const std::string& path) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    Image image;
    info.err = &InstallJpegErrors(&errors)->manager;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw ToolError("cannot read " + path + ": " + errors.message);
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, stream);
    jpeg_read_header(&info, TRUE);
    if (info.num_components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if (info.num_components == 3) {
        info.out_color_space = JCS_RGB;
    } else {
        jpeg_destroy_decompress(&info);
        throw ToolError("cannot read " + path + ": JPEG with " + std::to_string(info.num_components) +
                        " components (CMYK) is not supported");
    }
    jpeg_start_decompress(&info);
    image = Image(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                  info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

// Gray + alpha becomes gray and RGBA becomes RGB.
void CopyRowWithoutAlpha(const Image& image, int y, uint8_t* target) {
    const uint8_t* source = image.row(y);
    int colour = image.channels - 1;
    for (int x = 0; x < image.width; ++x) {
        std::memcpy(target + x * colour, source + x * image.channels, static_cast<size_t>(colour));
    }
}

void WriteJpeg(FILE* stream, const std::string& path, const Image& image, int quality) {
    jpeg_compress_struct info;
    JpegErrors errors;
    bool dropAlpha = image.channels == 2 || image.channels == 4;
    std::vector<uint8_t> rowBuffer(dropAlpha ? image.stride() : 0);
    info.err = &InstallJpegErrors(&errors)->manager;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        throw ToolError("cannot write " + path + ": " + errors.message);
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, stream);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.channels >= 3 ? 3 : 1;
    info.in_color_space = image.channels >= 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        int y = static_cast<int>(info.next_scanline);
        JSAMPROW row;
        if (dropAlpha) {
            CopyRowWithoutAlpha(image, y, rowBuffer.data());
            row = rowBuffer.data();
        } else {
            row = const_cast<JSAMPROW>(image.row(y));
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

std::string LowerExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

Image ReadImageFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw ToolError("cannot read " + path + ": it is a directory");
    FilePtr stream(fopen(path.c_str(), "rb"));
    if (!stream) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    unsigned char magic[8] = {0};
    size_t got = fread(magic, 1, sizeof magic, stream.get());
    rewind(stream.get());
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) return ReadPng(stream.get(), path);
    if (got >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff) return ReadJpeg(stream.get(), path);
    throw ToolError("cannot read " + path + ": not a PNG or JPEG file");
}

FileFormat FormatFromName(const std::string& path) {
    std::string extension = LowerExtension(path);
    if (extension == "png") return FileFormat::kPng;
    if (extension == "jpg" || extension == "jpeg") return FileFormat::kJpeg;
    throw UsageError("cannot tell the format of " + path + " from its name: use .png, .jpg or .jpeg");
}

void WriteImageFile(const std::string& path, const Image& image, int jpegQuality) {
    FileFormat format = FormatFromName(path);
    AtomicFile file(path);
    if (format == FileFormat::kPng) {
        WritePng(file.stream(), path, image);
    } else {
        WriteJpeg(file.stream(), path, image, jpegQuality);
    }
    file.Commit();
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat first, second;
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace hvtool
