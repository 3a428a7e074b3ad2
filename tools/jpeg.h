// libjpeg-turbo, wrapped once for the tool and its viewer: the error manager
// every compressor and decompressor of the tool uses, and an encoder of packed
// frames into memory that keeps its compressor from one image to the next.
#ifndef HEMIVIEW_TOOLS_JPEG_H
#define HEMIVIEW_TOOLS_JPEG_H

#include <hemiview_camera.h>

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace hvtool {

// libjpeg's errors as a longjmp to `jump`, with the message kept; warnings
// are quiet, except an input that ends early (a damaged file, not a picture).
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
JpegErrors* InstallJpegErrors(JpegErrors* errors);

// True for the formats JpegEncoder takes: gray and the packed 3- and 4-byte
// RGB orders (alpha and padding are dropped), which libjpeg-turbo reads as
// they are.
bool JpegEncodable(hemiview::PixelFormat format);

// Encodes frames into memory. The compressor (its tables, its buffers and
// the output buffer) is made once and kept between frames; one encoder
// serves one thread at a time.
class JpegEncoder {
public:
    enum class Dct { kAccurate, kFast };
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // frame: a JpegEncodable format, rows at its plane's stride; quality 1 to
    // 100. Raises std::runtime_error naming libjpeg's complaint.
    std::string Encode(const hemiview::Frame& frame, int quality, Dct dct = Dct::kAccurate);

private:
    jpeg_compress_struct info_;
    JpegErrors errors_;
    unsigned char* buffer_ = nullptr;
    unsigned long capacity_ = 0;
};

}  // namespace hvtool

#endif
