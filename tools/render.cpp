/*
 * Connects the tool's images to the camera layer: it wraps an Image as a Frame, renders through a
 * configured camera and warns about results that will be black. Frames borrow the image's pixels
 * and do not own them. Gray + alpha has no frame format here, so DetectionFrame extracts its gray
 * channel, and RenderImage widens it to RGBA and narrows the result again. The text helpers at the
 * top word the warnings.
 */
#include "render.h"

#include <cstdio>
#include <cstring>

namespace hvtool {

namespace {

// Up to six significant digits without trailing zeros: 90.0 prints as "90" and 0.1234567 as
// "0.123457".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string TileText(const hemiview::CameraConfig& config, size_t index) {
    const hemiview::Tile& tile = config.tiles[index];
    std::string text;
    if (tile.kind == hemiview::Tile::Kind::kView) {
        // A tile that carries raw values is described by them, in the form of --ptz, rather than
        // by its pan, tilt and field of view.
        if (tile.raw) {
            text = "the view at --ptz " + Number(tile.raw->pan) + "," + Number(tile.raw->tilt) + "," +
                   Number(tile.raw->zoom);
        } else {
            text = "the view at pan " + Number(tile.view.pan) + ", tilt " + Number(tile.view.tilt) + ", fov " +
                   Number(tile.view.fov);
        }
    } else {
        text = "the panorama of elevations " + Number(tile.panorama.low) + " to " + Number(tile.panorama.high);
    }
    // index counts from 0 but the message counts from 1; a lone tile gets no number.
    if (config.tiles.size() > 1) text = "tile " + std::to_string(index + 1) + " (" + text + ")";
    return text;
}

std::string LensText(const hemiview::CameraConfig& config) {
    std::string lens = config.lens.model == hemiview::LensModel::kClassic
                           ? std::string("the classic lens")
                           : "an " + std::string(hemiview::Name(config.lens.model)) + " " + Number(config.lens.fov) +
                                 "-degree lens";
    // The text is first built with "an"; a model name starting with p or s needs "a", so the first
    // two letters are replaced.
    if (lens.compare(0, 4, "an p") == 0 || lens.compare(0, 4, "an s") == 0) lens.replace(0, 2, "a");
    return lens + " on a " + hemiview::Name(config.mount) + " mount";
}

}  // namespace

// Everything but 1 and 3 maps to kRGBA, including 2, since gray + alpha is rendered in that
// format.
hemiview::PixelFormat FormatOfChannels(int channels) {
    switch (channels) {
        case 1: return hemiview::PixelFormat::kGray8;
        case 3: return hemiview::PixelFormat::kRGB;
        default: return hemiview::PixelFormat::kRGBA;
    }
}

// The frame points into image.pixels, so the image must outlive it and must not be resized
// meanwhile. The const_cast lets one function serve sources and targets: RenderImage has the
// camera write its result through such a frame.
hemiview::Frame FrameOf(const Image& image) {
    hemiview::Frame frame;
    frame.format = FormatOfChannels(image.channels);
    frame.width = image.width;
    frame.height = image.height;
    frame.planes[0].data = const_cast<uint8_t*>(image.pixels.data());
    frame.planes[0].stride = static_cast<int64_t>(image.stride());
    frame.planes[0].size = image.pixels.size();
    return frame;
}

// For gray + alpha the frame points into *gray, which must therefore live as long as the frame.
// For other images *gray is left untouched.
hemiview::Frame DetectionFrame(const Image& image, Image* gray) {
    if (image.channels != 2) return FrameOf(image);
    *gray = Image(image.width, image.height, 1);
    for (size_t i = 0, n = gray->pixels.size(); i < n; ++i) gray->pixels[i] = image.pixels[2 * i];
    return FrameOf(*gray);
}

Image RenderImage(const Image& image, hemiview::Camera& camera) {
    const hemiview::CameraConfig& config = camera.config();
    Image result(config.outputWidth, config.outputHeight, image.channels);
    if (image.channels != 2) {
        camera.Render(FrameOf(image), FrameOf(result));
        return result;
    }
    // Gray + alpha as RGBA: every channel is sampled alike, so the colours
    // come out as the gray render would give them.
    Image rgba(image.width, image.height, 4);
    // Pixel 5 has its gray at byte 10 and its alpha at byte 11; they go to bytes 20 to 22 and byte
    // 23.
    for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
        uint8_t g = image.pixels[2 * i];
        uint8_t* p = &rgba.pixels[4 * i];
        p[0] = p[1] = p[2] = g;
        p[3] = image.pixels[2 * i + 1];
    }
    Image out(config.outputWidth, config.outputHeight, 4);
    camera.Render(FrameOf(rgba), FrameOf(out));
    for (size_t i = 0, n = static_cast<size_t>(out.width) * out.height; i < n; ++i) {
        // The three colours are equal, so the first one serves as the gray value.
        result.pixels[2 * i] = out.pixels[4 * i];
        result.pixels[2 * i + 1] = out.pixels[4 * i + 3];
    }
    return result;
}

void WarnAboutBlackTiles(const hemiview::Camera& camera, const std::string& command) {
    const hemiview::CameraConfig& config = camera.config();
    const hemiview::Circle& circle = config.circle;
    const std::string prefix = "hemiview " + command + ": warning: ";
    // Pixel centres lie on whole coordinates, so the frame reaches half a pixel beyond them: a
    // width of 640 spans -0.5 up to, but not including, 639.5. The negated test also warns for
    // NaN.
    if (!(circle.centerX >= -0.5 && circle.centerX < config.inputWidth - 0.5 && circle.centerY >= -0.5 &&
          circle.centerY < config.inputHeight - 0.5)) {
        std::fprintf(stderr, "%sthe circle's centre %s,%s lies outside the %dx%d input\n", prefix.c_str(),
                     Number(circle.centerX).c_str(), Number(circle.centerY).c_str(), config.inputWidth,
                     config.inputHeight);
    }
    // A grid of each tile's pixels, corners included: a tile none of whose
    // pixels sees the lens's field is black.
    constexpr int kGrid = 64;
    for (size_t t = 0; t < config.tiles.size(); ++t) {
        const hemiview::Tile& tile = config.tiles[t];
        bool sees = false;
        // Both loops stop at the first pixel that sees the field, so the full 4096 lookups are
        // made just for a tile about to be reported.
        for (int j = 0; j < kGrid && !sees; ++j) {
            // Spreads the 64 steps from the first row to the last: for height 1080, j = 0 gives 0,
            // j = 1 gives 17.1, cut to 17 below, and j = 63 gives 1079. A height of 1 stays at row
            // 0.
            double v = tile.height > 1 ? (tile.height - 1) * static_cast<double>(j) / (kGrid - 1) : 0;
            for (int i = 0; i < kGrid && !sees; ++i) {
                double u = tile.width > 1 ? (tile.width - 1) * static_cast<double>(i) / (kGrid - 1) : 0;
                double x, y;
                // Just the return value counts here; the source coordinates in x and y are not
                // used.
                sees = camera.SourcePoint(t, static_cast<int>(u), static_cast<int>(v), &x, &y);
            }
        }
        if (!sees)
            std::fprintf(stderr, "%s%s sees nothing of the lens's field (%s, circle at %s,%s radius %s): it is black\n",
                         prefix.c_str(), TileText(config, t).c_str(), LensText(config).c_str(),
                         Number(circle.centerX).c_str(), Number(circle.centerY).c_str(),
                         Number(circle.radius).c_str());
    }
}

}  // namespace hvtool
