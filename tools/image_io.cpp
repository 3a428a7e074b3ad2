/*
 * Decodes PNG and JPEG input into 8-bit interleaved images, and encodes such images back into
 * either format. A descriptor or a memory block is wrapped in an Input, whose first bytes choose
 * the libpng or the libjpeg reader; that reader then pulls the whole stream, those bytes included,
 * through the same Input. Both readers check the size from the header before they allocate pixels,
 * and on an error they jump back to their own frame, release the library's structures and throw a
 * ToolError. Encoding goes the other way: the complete file is built in memory and only then
 * handed to WriteOutput.
 */
#include "image_io.h"

#include "jpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <png.h>

#include <hemiview_camera.h>

#include "atomic_file.h"

namespace hvtool {

namespace {

// The bytes of one input, a file descriptor's (a file, a pipe, a FIFO,
// standard input) or a block of memory's, read once from the start: the
// first bytes, looked at to tell the format, are given again to the decoder,
// so nothing needs to seek back.
class Input {
public:
    // The descriptor is borrowed: nothing in the class closes it, so whoever opened it must keep
    // it open while reading and close it afterwards.
    explicit Input(int fd) : fd_(fd) {}
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Up to size bytes; 0 only at the end, -1 for a read error (error() says which).
    ptrdiff_t Read(uint8_t* buffer, size_t size) {
        // Peeked bytes are handed out before the source is read again, and the two are not joined
        // in one call. After Decode has peeked 8 bytes, a request for 65536 returns just those 8,
        // so a short count does not mean the end.
        if (ahead_ < pending_.size()) {
            const size_t n = std::min(size, pending_.size() - ahead_);
            std::memcpy(buffer, pending_.data() + ahead_, n);
            ahead_ += n;
            return static_cast<ptrdiff_t>(n);
        }
        return ReadSource(buffer, size);
    }

    // The first bytes, up to size of them (fewer only for a shorter input);
    // Read gives them again.
    size_t Peek(uint8_t* buffer, size_t size) {
        // One read of a pipe may return fewer bytes than asked, so the loop goes on until size
        // bytes are held, or the source ends or fails. It asks for no more than is still lacking,
        // so the source is not read past what was requested. Both the end and a failure give a
        // short count; error() tells them apart.
        while (pending_.size() < size) {
            uint8_t chunk[16];
            const ptrdiff_t n = ReadSource(chunk, std::min(sizeof chunk, size - pending_.size()));
            if (n <= 0) break;
            pending_.insert(pending_.end(), chunk, chunk + n);
        }
        const size_t n = std::min(size, pending_.size());
        if (n > 0) std::memcpy(buffer, pending_.data(), n);
        return n;
    }

    // Empty until a read fails. Decode relies on this to tell a failed read from an input that is
    // merely short.
    const std::string& error() const { return error_; }

private:
    ptrdiff_t ReadSource(uint8_t* buffer, size_t size) {
        // A negative descriptor marks a memory input. At its end size_ - at_ is 0, so the call
        // returns 0, just as read() does at the end of a file.
        if (fd_ < 0) {
            const size_t n = std::min(size, size_ - at_);
            if (n > 0) std::memcpy(buffer, data_ + at_, n);
            at_ += n;
            return static_cast<ptrdiff_t>(n);
        }
        for (;;) {
            const ssize_t n = read(fd_, buffer, size);
            if (n >= 0) return n;
            // A signal that interrupts read() before any data arrives is no failure, so the read
            // is tried again.
            if (errno == EINTR) continue;
            error_ = ErrnoText(errno);
            return -1;
        }
    }

    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    std::vector<uint8_t> pending_;
    // How many bytes of pending_ Read has already given out; once it reaches pending_.size(),
    // reads go straight to the source.
    size_t ahead_ = 0;
    std::string error_;
};

constexpr char kCutShort[] = "the file is damaged or cut short";

// False, with the reason in message, when an image of this size is not
// read. The sides are checked before any buffer is sized from them.
bool SizeFits(uint64_t width, uint64_t height, int64_t maxPixels, char* message, size_t size) {
    // unsigned long long matches the %llu in the messages. A negative maxPixels is refused before
    // it is cast below, since the cast would turn -1 into the largest value and let every size
    // through.
    const unsigned long long w = width, h = height, side = hemiview::kMaxInputSide;
    if (w == 0 || h == 0) {
        std::snprintf(message, size, "the image is %llux%llu: it has no pixels", w, h);
        return false;
    }
    if (w > side || h > side) {
        std::snprintf(message, size, "the image is %llux%llu, larger than the %llux%llu the camera layer takes", w, h,
                      side, side);
        return false;
    }
    // Both sides are at most kMaxInputSide: the product fits.
    if (maxPixels < 0 || w * h > static_cast<unsigned long long>(maxPixels)) {
        std::snprintf(message, size, "the image is %llux%llu, more than the %lld pixels this reader takes", w, h,
                      static_cast<long long>(maxPixels));
        return false;
    }
    return true;
}

// ---- PNG, through libpng: errors come back by longjmp into the function
// that set up the jump, never through the library's frames by exception. ----

struct PngErrors {
    char message[256] = "";
};

// libpng requires that an error handler does not return, hence the jump. The text is copied first,
// into a buffer owned by the function that set up the jump, and goes through "%s" so that a
// percent sign in it is not taken as a format.
void PngError(png_structp png, png_const_charp message) {
    PngErrors* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped: an image that libpng can still decode is accepted without a message.
void PngWarning(png_structp, png_const_charp) {}

// libpng expects exactly length bytes from this callback, while Input may return fewer, so the
// loop collects them. png_error does not return, so neither an error nor the end of the input
// reaches the addition below.
void PngRead(png_structp png, png_bytep data, png_size_t length) {
    Input* input = static_cast<Input*>(png_get_io_ptr(png));
    size_t got = 0;
    while (got < length) {
        const ptrdiff_t n = input->Read(data + got, length - got);
        if (n < 0) png_error(png, input->error().c_str());
        if (n == 0) png_error(png, kCutShort);
        got += static_cast<size_t>(n);
    }
}

Image ReadPng(Input* input, const std::string& name, int64_t maxPixels) {
    // These objects are declared before setjmp so that a longjmp does not skip their destructors;
    // the throw in the error branch then unwinds them normally.
    PngErrors errors;
    Image image;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
    if (!png) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    // setjmp returns 0 when it is set up, and 1 when PngError or one of the checks below jumps
    // back. By then libpng's frames are gone, so an exception can be thrown. Each check must fill
    // errors.message before it jumps, as that is the text reported.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw ToolError("cannot read " + name + ": " + errors.message);
    }
    png_set_read_fn(png, input, PngRead);
    // libpng's own limit on the sides stays out of the way (PNG's largest),
    // so that the size is checked below, with a message that names it.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    // The sides are known from the header alone, so an oversized image is refused before its pixel
    // buffer exists. SizeFits writes its reason straight into the buffer that the error branch
    // reports.
    if (!SizeFits(png_get_image_width(png, info), png_get_image_height(png, info), maxPixels, errors.message,
                  sizeof errors.message))
        png_longjmp(png, 1);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Palettes and low bit depths are expanded to 8 bits, transparency becomes
    // alpha, 16-bit samples are scaled to 8 bits: the stored values, without
    // any gamma or colour conversion.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    // Requested before png_read_update_info so that png_read_image merges the passes of an
    // interlaced file into the same rows.
    png_set_interlace_handling(png);
    // Applies the conversions chosen above to info, so the getters below describe the output rows
    // and not the stored ones. A palette image with transparency, stored as 1 channel, now reports
    // 4 channels of 8 bits.
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    if (channels < 1 || channels > 4 || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) != static_cast<size_t>(width) * static_cast<size_t>(channels)) {
        // Image rows have no padding, and libpng writes rowbytes bytes into each. Any other row
        // size would spill into the next row or leave gaps, so a mismatch ends here.
        std::snprintf(errors.message, sizeof errors.message, "unsupported PNG layout");
        png_longjmp(png, 1);
    }
    image = Image(static_cast<int>(width), static_cast<int>(height), channels);
    // The pointers lead into image.pixels, so that vector must not be resized until png_read_image
    // has filled it.
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.row(static_cast<int>(y));
    png_read_image(png, rows.data());
    // Reads on to the closing chunk, so a file that breaks off after its last pixel row is still
    // reported as an error.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

void PngAppend(png_structp png, png_bytep data, png_size_t size) {
    std::vector<uint8_t>* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

// The bytes go to a vector in memory, so there is nothing to flush; passing this function keeps
// libpng from using its default, which expects a stdio file.
void PngFlush(png_structp) {}

// Builds the whole PNG in a vector that PngAppend extends, with the same jump-then-throw error
// path as ReadPng. The image must have 1 to 4 channels.
std::vector<uint8_t> EncodePng(const Image& image) {
    PngErrors errors;
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
    if (!png) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::bad_alloc();
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw ToolError(std::string("cannot encode the PNG image: ") + errors.message);
    }
    // Indexed by channels - 1: 1 channel picks gray at index 0, and 4 channels pick RGBA at index
    // 3.
    static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_write_fn(png, &bytes, PngAppend, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 kTypes[image.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(image.row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// ---- JPEG, through libjpeg, errors by longjmp likewise. ----


// The EXIF orientation (1 to 8) of an APP1 marker, or 1 when it has none.
int ExifOrientation(const uint8_t* data, size_t size) {
    // 14 bytes are the 6-byte Exif prefix and the 8-byte TIFF header after it, so the header reads
    // below, up to tiff[7], stay inside the data.
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = data + 6;
    const size_t length = size - 6;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        little = false;
    } else {
        return 1;
    }
    // Both readers follow the byte order that the header names and do no bounds check, so each
    // caller must first make sure the bytes exist. The bytes 01 12 give 0x0112 in big-endian order
    // and 0x1201 in little-endian order.
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    if (u16(2) != 42) return 1;
    // Offsets count from the TIFF header, not from the start of the marker. The tests here and in
    // the loop compare what remains (length - ifd) instead of adding to an offset taken from the
    // file, so a huge offset cannot wrap round and pass.
    const size_t ifd = u32(4);
    if (ifd > length || length - ifd < 2) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        // The directory is a 2-byte count followed by 12-byte entries. With ifd at 8, entry 0
        // starts at 10 and entry 1 at 22. The count comes from the file, so each entry is checked
        // against the length before it is read.
        const size_t entry = ifd + 2 + 12 * i;
        if (entry > length || length - entry < 12) return 1;
        // Tag 0x0112, type SHORT, one value, stored in the entry itself.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3 && u32(entry + 4) == 1) {
            // A SHORT sits in the first two bytes of the 4-byte value field in either byte order,
            // so u16 reads it correctly for both. A value outside 1 to 8 counts as upright.
            uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// The image as shown for an EXIF orientation: 2 mirrors it, 3 turns it half
// round, 4 flips it, 5 transposes it, 6 turns it a quarter clockwise, 7
// transposes it across the other diagonal, 8 turns it a quarter
// counter-clockwise.
Image Oriented(const Image& stored, int orientation) {
    if (orientation == 1) return stored;
    const int w = stored.width, h = stored.height, c = stored.channels;
    // Orientations 5 to 8 exchange rows and columns, so the result's sides are swapped: a stored
    // 4x3 image is shown as 3x4.
    const bool swap = orientation >= 5;
    Image shown(swap ? h : w, swap ? w : h, c);
    for (int y = 0; y < shown.height; ++y) {
        uint8_t* out = shown.row(y);
        for (int x = 0; x < shown.width; ++x, out += c) {
            // For each shown pixel, finds the stored pixel it comes from. With a stored 4x3 image
            // and orientation 6, shown (0,0) takes stored (0,2), the bottom left corner, and shown
            // (2,0) takes stored (0,0): a quarter turn clockwise.
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; sy = y; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sx = x; sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(out, stored.row(sy) + static_cast<size_t>(sx) * c, static_cast<size_t>(c));
        }
    }
    return shown;
}

// libjpeg's source of bytes, from an Input.
struct JpegSource {
    // Must stay the first member: libjpeg holds a pointer to the manager alone, and JpegFill casts
    // it back to the whole JpegSource.
    jpeg_source_mgr manager;
    Input* input;
    std::vector<JOCTET> buffer;
};

// Nothing to set up: ReadJpeg puts the source into its starting state before libjpeg calls this.
void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

// Called by libjpeg when its buffer is used up. It replaces the buffer's contents and resets both
// the pointer and the count. It returns TRUE because there are bytes to go on with even at the end
// of the input, where a made-up end marker is supplied.
boolean JpegFill(j_decompress_ptr info) {
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    const ptrdiff_t n = source->input->Read(source->buffer.data(), source->buffer.size());
    if (n < 0) {
        JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "%s", source->input->error().c_str());
        // A failed read jumps straight to ReadJpeg's error branch, with the system's message in
        // place of one of libjpeg's.
        longjmp(errors->jump, 1);
    }
    if (n == 0) {
        // The end before the image's end: a warning that JpegMessage turns
        // into an error, and an end marker, as libjpeg's own sources do.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xff;
        source->buffer[1] = JPEG_EOI;
        source->manager.bytes_in_buffer = 2;
    } else {
        source->manager.bytes_in_buffer = static_cast<size_t>(n);
    }
    source->manager.next_input_byte = source->buffer.data();
    return TRUE;
}

// Skips data that may reach beyond the buffer. With 100 bytes buffered and 250 to skip, 150 are
// left after the first round; JpegFill then loads fresh bytes, and the pointer moves 150 into
// them. No seek is used, so it works on a pipe too.
void JpegSkip(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    if (count <= 0) return;
    size_t left = static_cast<size_t>(count);
    while (left > source->bytes_in_buffer) {
        left -= source->bytes_in_buffer;
        JpegFill(info);
    }
    source->next_input_byte += left;
    source->bytes_in_buffer -= left;
}

// Works like ReadPng, with JpegSource feeding libjpeg from the Input. The order of the libjpeg
// calls matters: markers to keep are named before the header is read, and the output colour space
// is chosen between the header and the start of decompression.
Image ReadJpeg(Input* input, const std::string& name, int64_t maxPixels) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegSource source;
    source.input = input;
    source.buffer.resize(size_t{1} << 16);
    source.manager.init_source = JpegInitSource;
    source.manager.fill_input_buffer = JpegFill;
    source.manager.skip_input_data = JpegSkip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = JpegTermSource;
    // An empty buffer makes libjpeg call JpegFill for its first byte.
    source.manager.bytes_in_buffer = 0;
    source.manager.next_input_byte = nullptr;
    Image image;
    volatile int orientation = 1;
    // The error manager and the jump are in place before jpeg_create_decompress, because that call
    // can already report an error.
    info.err = &InstallJpegErrors(&errors)->manager;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw ToolError("cannot read " + name + ": " + errors.message);
    }
    jpeg_create_decompress(&info);
    info.src = &source.manager;
    // APP1 markers are otherwise discarded while the header is read. 0xffff covers the longest
    // marker that JPEG's 16-bit length allows, so the EXIF data is not truncated.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&info, TRUE);
    // A file can carry several APP1 markers, and not all of them hold EXIF data. ExifOrientation
    // gives 1 for those without an orientation, so the search goes on until one gives another
    // value.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            orientation = ExifOrientation(marker->data, marker->data_length);
            if (orientation != 1) break;
        }
    }
    if (!SizeFits(info.image_width, info.image_height, maxPixels, errors.message, sizeof errors.message))
        longjmp(errors.jump, 1);
    // Asks libjpeg for gray or RGB output, so colour stored as YCbCr is converted while decoding.
    // The 4-component and other layouts are refused here, before decompression starts.
    if (info.num_components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if (info.num_components == 3) {
        info.out_color_space = JCS_RGB;
    } else if (info.num_components == 4) {
        std::snprintf(errors.message, sizeof errors.message, "a CMYK JPEG is not supported");
        longjmp(errors.jump, 1);
    } else {
        std::snprintf(errors.message, sizeof errors.message, "a JPEG of %d components is not supported",
                      info.num_components);
        longjmp(errors.jump, 1);
    }
    jpeg_start_decompress(&info);
    // The rows allocated next take their size from these values, so output that is scaled or has
    // another component count is refused before any pixel is written.
    if (info.output_width != info.image_width || info.output_height != info.image_height ||
        info.output_components != info.num_components) {
        std::snprintf(errors.message, sizeof errors.message, "unsupported JPEG layout");
        longjmp(errors.jump, 1);
    }
    image = Image(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                  info.output_components);
    // jpeg_read_scanlines advances output_scanline itself, which both selects the next row and
    // ends the loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Turned only after decoding, so the size check saw the stored sides. Swapping them leaves the
    // pixel count the same, and maxPixels therefore holds for the result too.
    return Oriented(image, orientation);
}

// Chooses the decoder by content, never by the file's name. name serves only in the error
// messages.
Image Decode(Input* input, const std::string& name, int64_t maxPixels) {
    uint8_t magic[8] = {0};
    const size_t got = input->Peek(magic, sizeof magic);
    // Tested before the signatures and the empty case, so that a descriptor whose first read fails
    // is reported with the system's reason and not as an empty file.
    if (got < sizeof magic && !input->error().empty())
        throw ToolError("cannot read " + name + ": " + input->error());
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) return ReadPng(input, name, maxPixels);
    if (got >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff) return ReadJpeg(input, name, maxPixels);
    if (got == 0) throw ToolError("cannot read " + name + ": it is empty");
    throw ToolError("cannot read " + name + ": not a PNG or JPEG file");
}

// Gray + alpha becomes gray and RGBA becomes RGB.
void CopyRowWithoutAlpha(const Image& image, int y, uint8_t* target) {
    const uint8_t* source = image.row(y);
    // Alpha is the last channel, so the colour channels are the first channels - 1. For gray +
    // alpha, pixel 3 is copied from source byte 6 to target byte 3.
    int colour = image.channels - 1;
    for (int x = 0; x < image.width; ++x) {
        std::memcpy(target + x * colour, source + x * image.channels, static_cast<size_t>(colour));
    }
}

std::vector<uint8_t> EncodeJpeg(const Image& image, int quality) {
    // Gray + alpha becomes gray; RGBA's alpha libjpeg-turbo drops itself.
    Image gray;
    if (image.channels == 2) {
        gray = Image(image.width, image.height, 1);
        for (int y = 0; y < image.height; ++y) CopyRowWithoutAlpha(image, y, gray.row(y));
    }
    // Binds to one of the two images without copying pixels. frame only points into this image's
    // pixels, so the image must outlive the encoding.
    const Image& source = image.channels == 2 ? gray : image;
    hemiview::Frame frame;
    // Two channels have already become one, so what remains besides gray and RGB is RGBA.
    frame.format = source.channels == 1   ? hemiview::PixelFormat::kGray8
                   : source.channels == 3 ? hemiview::PixelFormat::kRGB
                                          : hemiview::PixelFormat::kRGBA;
    frame.width = source.width;
    frame.height = source.height;
    frame.planes[0].data = const_cast<uint8_t*>(source.pixels.data());
    frame.planes[0].stride = static_cast<int64_t>(source.stride());
    frame.planes[0].size = source.pixels.size();
    // Encoder failures are thrown again as ToolError, which carries the tool's failure exit code.
    // Exceptions not derived from std::runtime_error, such as std::bad_alloc, pass through
    // unchanged.
    try {
        JpegEncoder encoder;
        const std::string bytes = encoder.Encode(frame, quality);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    } catch (const std::runtime_error& error) {
        throw ToolError(std::string("cannot encode the JPEG image: ") + error.what());
    }
}

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A dot counts only in the last path component: "dir.v2/photo" gives an empty string, and
// "dir.v2/Photo.JPG" gives "jpg".
std::string LowerExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}

}  // namespace

// The block is read in place, so it must stay valid until the call returns; the returned image has
// its own pixels.
Image DecodeImage(const uint8_t* data, size_t size, const std::string& name, int64_t maxPixels) {
    Input input(data, size);
    return Decode(&input, name, maxPixels);
}

Image ReadImageFile(const std::string& path) {
    if (path == "-") {
        Input input(STDIN_FILENO);
        return Decode(&input, "standard input", hemiview::kMaxInputPixels);
    }
    // Opened once and read from the start to the end: a pipe or a FIFO is
    // read like a file (a FIFO's open waits for its writer).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot read " + path + ": " + ErrnoText(errno));
    // Closes the descriptor on every way out below, including exceptions thrown by Decode.
    // Standard input, handled above, is left open.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0) throw ToolError("cannot read " + path + ": " + ErrnoText(errno));
    // Opening a directory for reading succeeds and only read() would fail, so it is caught here
    // with a clearer message.
    if (S_ISDIR(info.st_mode)) throw ToolError("cannot read " + path + ": it is a directory");
    Input input(fd);
    return Decode(&input, path, hemiview::kMaxInputPixels);
}

// Accepts the name in any letter case. An unknown name is a usage error (exit code 2), not a
// failure while working.
FileFormat ParseFileFormat(const std::string& name) {
    std::string lower = Lower(name);
    if (lower == "png") return FileFormat::kPng;
    if (lower == "jpg" || lower == "jpeg") return FileFormat::kJpeg;
    throw UsageError("--format: '" + name + "' is neither png nor jpg");
}

// Returns nullopt instead of throwing, so the caller decides what an unknown or absent extension
// means.
std::optional<FileFormat> FormatOfName(const std::string& path) {
    std::string extension = LowerExtension(path);
    if (extension == "png") return FileFormat::kPng;
    if (extension == "jpg" || extension == "jpeg") return FileFormat::kJpeg;
    return std::nullopt;
}

// jpegQuality has no effect on PNG output.
std::vector<uint8_t> EncodeImage(const Image& image, FileFormat format, int jpegQuality) {
    return format == FileFormat::kPng ? EncodePng(image) : EncodeJpeg(image, jpegQuality);
}

// The image is encoded completely before WriteOutput is called, so an encoding error is thrown
// before the output is touched.
void WriteImageFile(const std::string& path, const Image& image, FileFormat format, int jpegQuality) {
    WriteOutput(path, EncodeImage(image, format, jpegQuality));
}

// Both the path and the format its name implies are checked before any encoding is done, so an
// unusable name fails early.
void WriteImageFile(const std::string& path, const Image& image, int jpegQuality) {
    CheckOutputPath(path);
    std::optional<FileFormat> format = FormatOfName(path);
    if (!format) throw UsageError("cannot tell the format of " + path + " from its name: use .png, .jpg or .jpeg");
    WriteImageFile(path, image, *format, jpegQuality);
}

// Equal strings match even when no such file exists. Otherwise device and inode numbers are
// compared, which also recognises hard links, symbolic links and different spellings of one path.
// If either path cannot be examined, as with an output not yet created, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat first, second;
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace hvtool
