/*
 * Turns packed frames into JPEG bytes in memory and routes libjpeg's fatal errors through longjmp.
 * Encode looks up the libjpeg colour space of the frame's pixel format, then Compress runs the
 * libjpeg call sequence behind its own setjmp and reports failure as false, which Encode turns
 * into an exception. The compressor and output buffer stay in the encoder between images, so calls
 * on one encoder must not overlap.
 */
#include "jpeg.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

#include <jerror.h>

namespace hvtool {

namespace {

struct ColorSpace {
    hemiview::PixelFormat format;
    J_COLOR_SPACE space;
    int components;
};

// libjpeg-turbo's extended input spaces read every byte order directly.
constexpr ColorSpace kSpaces[] = {
    {hemiview::PixelFormat::kGray8, JCS_GRAYSCALE, 1}, {hemiview::PixelFormat::kRGB, JCS_RGB, 3},
    {hemiview::PixelFormat::kBGR, JCS_EXT_BGR, 3},     {hemiview::PixelFormat::kRGBA, JCS_EXT_RGBA, 4},
    {hemiview::PixelFormat::kBGRA, JCS_EXT_BGRA, 4},   {hemiview::PixelFormat::kARGB, JCS_EXT_ARGB, 4},
    {hemiview::PixelFormat::kABGR, JCS_EXT_ABGR, 4},   {hemiview::PixelFormat::kRGBx, JCS_EXT_RGBX, 4},
    {hemiview::PixelFormat::kBGRx, JCS_EXT_BGRX, 4},   {hemiview::PixelFormat::kxRGB, JCS_EXT_XRGB, 4},
    {hemiview::PixelFormat::kxBGR, JCS_EXT_XBGR, 4},
};

const ColorSpace* SpaceOf(hemiview::PixelFormat format) {
    for (const ColorSpace& space : kSpaces)
        if (space.format == format) return &space;
    return nullptr;
}

// The cast works because manager is the first member of JpegErrors, so info->err also points at
// the whole struct. The function that last called setjmp on errors->jump must still be running;
// libjpeg does not expect error_exit to return.
void ErrorExit(j_common_ptr info) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    longjmp(errors->jump, 1);
}

void Message(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) ErrorExit(info);
}

// Everything that can longjmp lives here, with no C++ objects on its frame.
bool Compress(jpeg_compress_struct* info, JpegErrors* errors, const hemiview::Frame& frame, const ColorSpace& space,
              int quality, J_DCT_METHOD dct, unsigned char** out, unsigned long* size) {
    if (setjmp(errors->jump)) {
        // Aborting drops the unfinished image but keeps the compressor, so the next Encode can
        // start on it.
        jpeg_abort_compress(info);
        return false;
    }
    jpeg_mem_dest(info, out, size);
    info->image_width = static_cast<JDIMENSION>(frame.width);
    info->image_height = static_cast<JDIMENSION>(frame.height);
    info->input_components = space.components;
    info->in_color_space = space.space;
    // The defaults depend on in_color_space, so that is set before; they also reset the quality
    // tables and the DCT method, so those two are set after.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    info->dct_method = dct;
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        // jpeg_write_scanlines advances next_scanline, which moves the loop on. The row offset is
        // computed in 64 bits so that a large frame does not overflow it.
        JSAMPROW row = frame.planes[0].data + static_cast<int64_t>(info->next_scanline) * frame.planes[0].stride;
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

JpegErrors* InstallJpegErrors(JpegErrors* errors) {
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = ErrorExit;
    errors->manager.emit_message = Message;
    errors->message[0] = '\0';
    return errors;
}

bool JpegEncodable(hemiview::PixelFormat format) { return SpaceOf(format) != nullptr; }

JpegEncoder::JpegEncoder() {
    // The error manager goes in first because jpeg_create_compress already reports its failures
    // through it.
    info_.err = &InstallJpegErrors(&errors_)->manager;
    // Creating a compressor only allocates its memory manager; a failure
    // there is out of memory.
    if (setjmp(errors_.jump)) throw std::bad_alloc();
    jpeg_create_compress(&info_);
}

JpegEncoder::~JpegEncoder() {
    jpeg_destroy_compress(&info_);
    std::free(buffer_);
}

std::string JpegEncoder::Encode(const hemiview::Frame& frame, int quality, Dct dct) {
    const ColorSpace* space = SpaceOf(frame.format);
    if (!space) throw std::runtime_error(std::string("cannot encode ") + hemiview::Name(frame.format) + " as JPEG");
    if (frame.width <= 0 || frame.height <= 0 || !frame.planes[0].data)
        throw std::runtime_error("cannot encode an empty frame as JPEG");
    errors_.message[0] = '\0';
    // The buffer of the last image is offered again; libjpeg takes a larger
    // one of its own when it does not suffice.
    unsigned char* out = buffer_;
    unsigned long size = capacity_;
    const bool ok = Compress(&info_, &errors_, frame, *space, quality, dct == Dct::kFast ? JDCT_IFAST : JDCT_ISLOW,
                             &out, &size);
    if (out != buffer_) {
        // libjpeg does not free the buffer it was offered, so the old one is released here. After
        // a success size counts the bytes written, so capacity_ may understate the new block.
        std::free(buffer_);
        buffer_ = out;
        capacity_ = out ? size : 0;
    }
    if (!ok) throw std::runtime_error(std::string("JPEG encoding failed: ") + errors_.message);
    // The bytes are copied out because the next Encode writes over the same buffer.
    return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace hvtool
