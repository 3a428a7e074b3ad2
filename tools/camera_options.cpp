#include "camera_options.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "image.h"

namespace hvtool {

namespace {

using hemiview::LayoutKind;
using hemiview::LensModel;

// The layer's parsers name the choices in their message.
template <typename Parse>
auto ParseName(const Arguments& args, const std::string& option, Parse parse) -> decltype(parse(std::string())) {
    try {
        return parse(args.Get(option));
    } catch (const std::invalid_argument& error) {
        throw UsageError(option + ": " + error.what());
    }
}

double Number(const Arguments& args, const std::string& option) { return ParseNumber(option, args.Get(option)); }

double Positive(const Arguments& args, const std::string& option) {
    double value = Number(args, option);
    if (!(value > 0)) throw UsageError(option + " must be greater than 0");
    return value;
}

bool HasView(LayoutKind kind) { return kind == LayoutKind::kView || kind == LayoutKind::kQuad; }
bool HasPanorama(LayoutKind kind) { return kind == LayoutKind::kPanorama || kind == LayoutKind::kDoublePanorama; }

}  // namespace

std::vector<std::string> LensOptionNames() {
    return {"--lens", "--lens-fov", "--focal", "--k", "--mount", "--center", "--radius", "--interp", "--threads"};
}

std::vector<std::string> TileOptionNames(LayoutKind kind) {
    switch (kind) {
        case LayoutKind::kView: return {"--pan", "--tilt", "--fov", "--ptz", "--size"};
        case LayoutKind::kPanorama: return {"--start", "--span", "--elevation", "--projection", "--size"};
        case LayoutKind::kQuad: return {"--start", "--tilt", "--fov", "--size"};
        case LayoutKind::kDoublePanorama: return {"--start", "--elevation", "--projection", "--size"};
    }
    return {};
}

void RefuseRetiredOptions(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return;
        if (arg == "--zoom" || arg.rfind("--zoom=", 0) == 0)
            throw UsageError("--zoom is gone: give the field of view in degrees (--fov DEG), or the processor's raw "
                             "values with --lens classic --ptz PAN,TILT,ZOOM");
    }
}

LensOptions ParseLensOptions(const Arguments& args) {
    LensOptions options;
    if (args.Has("--lens")) options.lens.model = ParseName(args, "--lens", hemiview::ParseLensModel);
    const bool polynomial = options.lens.model == LensModel::kPolynomial;
    const bool classic = options.lens.model == LensModel::kClassic;
    if (args.Has("--lens-fov")) {
        if (classic) throw UsageError("--lens-fov: the classic lens has the processor's own field of view");
        double fov = Number(args, "--lens-fov");
        if (!(fov > 0 && fov < 360)) throw UsageError("--lens-fov must lie between 0 and 360 degrees");
        options.lens.fov = fov;
    }
    if (args.Has("--focal") || args.Has("--k")) {
        if (!polynomial) throw UsageError("--focal and --k belong to the polynomial lens (--lens polynomial)");
    }
    if (polynomial) {
        if (!args.Has("--focal")) throw UsageError("the polynomial lens needs --focal F (in pixels)");
        options.lens.focal = Positive(args, "--focal");
        if (args.Has("--k")) {
            std::vector<double> k = ParseNumbers("--k", args.Get("--k"), 4, "four numbers K1,K2,K3,K4");
            for (int i = 0; i < 4; ++i) options.lens.k[i] = k[static_cast<size_t>(i)];
        }
    }
    if (args.Has("--mount")) options.mount = ParseName(args, "--mount", hemiview::ParseMount);
    if (args.Has("--interp")) options.interpolation = ParseName(args, "--interp", hemiview::ParseInterpolation);
    if (args.Has("--threads"))
        options.threads = ParseInteger("--threads", args.Get("--threads"), 1, hemiview::kMaxThreads);
    if (args.Has("--center")) options.center = ParsePoint("--center", args.Get("--center"));
    if (args.Has("--radius")) options.radius = Positive(args, "--radius");
    return options;
}

hemiview::Circle ResolveCircle(const LensOptions& options, const hemiview::Frame& frame, const std::string& source) {
    hemiview::Circle circle;
    if (!options.center || !options.radius) {
        std::optional<hemiview::Circle> found = hemiview::DetectRoundedCircle(frame);
        if (!found)
            throw ToolError("no fisheye circle found in " + source +
                            ": no bright disc with a clear rim on a dark surround (give --center and --radius)");
        circle = *found;
    }
    if (options.center) {
        circle.centerX = options.center->x;
        circle.centerY = options.center->y;
    }
    if (options.radius) circle.radius = *options.radius;
    return circle;
}

TileOptions ParseTileOptions(const Arguments& args, LayoutKind layout, const LensOptions& lens) {
    TileOptions tiles;
    tiles.layout = layout;
    if (args.Has("--size")) tiles.size = ParseSize("--size", args.Get("--size"));
    if (HasView(layout)) {
        if (args.Has("--pan")) tiles.view.pan = Number(args, "--pan");
        if (args.Has("--tilt")) tiles.view.tilt = Number(args, "--tilt");
        if (args.Has("--fov")) {
            tiles.view.fov = Number(args, "--fov");
            if (!(tiles.view.fov > 0 && tiles.view.fov < 180))
                throw UsageError("--fov must lie between 0 and 180 degrees");
        }
    }
    if (args.Has("--ptz")) {
        if (lens.lens.model != LensModel::kClassic)
            throw UsageError("--ptz gives the processor's raw values: it needs --lens classic");
        for (const char* degrees : {"--pan", "--tilt", "--fov"})
            if (args.Has(degrees)) throw UsageError(std::string("give --ptz or ") + degrees + ", not both");
        std::vector<double> ptz = ParseNumbers("--ptz", args.Get("--ptz"), 3, "three numbers PAN,TILT,ZOOM");
        tiles.ptz = hemiview::ClassicPtz{ptz[0], ptz[1], ptz[2]};
    }
    if (lens.lens.model == LensModel::kClassic && HasPanorama(layout)) {
        for (const char* option : {"--start", "--span", "--elevation", "--projection"})
            if (args.Has(option))
                throw UsageError(std::string(option) +
                                 ": the classic panorama is the processor's own band of the circle (use a lens model "
                                 "for a range in degrees)");
    }
    if (args.Has("--start")) tiles.start = Number(args, "--start");
    if (HasPanorama(layout)) {
        if (args.Has("--span")) {
            tiles.span = Number(args, "--span");
            if (!(*tiles.span > 0 && *tiles.span <= 360)) throw UsageError("--span must lie in (0, 360] degrees");
        }
        if (args.Has("--elevation")) {
            std::vector<double> range =
                ParseNumbers("--elevation", args.Get("--elevation"), 2, "a range LOW,HIGH in degrees");
            if (!(range[0] < range[1])) throw UsageError("--elevation LOW,HIGH needs LOW below HIGH");
            tiles.low = range[0];
            tiles.high = range[1];
        }
        if (args.Has("--projection"))
            tiles.projection = ParseName(args, "--projection", hemiview::ParseProjection);
    }
    return tiles;
}

hemiview::PanoramaRange ResolvePanoramaRange(const LensOptions& lens, const TileOptions& tiles) {
    hemiview::PanoramaRange range = hemiview::DefaultPanoramaRange(lens.lens, lens.mount);
    if (tiles.layout == LayoutKind::kQuad) range.start = 0;
    if (tiles.start) range.start = *tiles.start;
    if (tiles.span) range.span = *tiles.span;
    if (tiles.low) range.low = *tiles.low;
    if (tiles.high) range.high = *tiles.high;
    if (tiles.projection) range.projection = *tiles.projection;
    if (tiles.layout == LayoutKind::kDoublePanorama) range.span = 180;
    return range;
}

Size ResolveOutputSize(const LensOptions& lens, const TileOptions& tiles, const hemiview::Circle& circle,
                       int inputWidth, int inputHeight) {
    if (tiles.size) return *tiles.size;
    try {
        const hemiview::Size size = hemiview::DefaultLayoutSize(tiles.layout, lens.lens, circle, lens.mount,
                                                                ResolvePanoramaRange(lens, tiles), inputWidth,
                                                                inputHeight);
        return {size.width, size.height};
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

hemiview::CameraConfig MakeCameraConfig(const LensOptions& lens, const TileOptions& tiles,
                                        const hemiview::Circle& circle, int inputWidth, int inputHeight,
                                        hemiview::PixelFormat format) {
    hemiview::CameraConfig config;
    config.inputWidth = inputWidth;
    config.inputHeight = inputHeight;
    config.format = format;
    config.circle = circle;
    config.lens = lens.lens;
    config.mount = lens.mount;
    config.interpolation = lens.interpolation;
    config.threads = lens.threads;
    Size size = ResolveOutputSize(lens, tiles, circle, inputWidth, inputHeight);
    config.outputWidth = size.width;
    config.outputHeight = size.height;
    try {
        config.tiles = hemiview::MakeLayout(tiles.layout, size.width, size.height, tiles.view,
                                            ResolvePanoramaRange(lens, tiles));
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    if (tiles.ptz && !config.tiles.empty()) config.tiles[0].raw = *tiles.ptz;
    if (lens.lens.model == LensModel::kClassic) {
        // Wider panoramas would repeat columns, higher ones rows.
        const hemiview::Size most = hemiview::ClassicPanoramaSize(circle);
        for (const hemiview::Tile& tile : config.tiles) {
            if (tile.kind != hemiview::Tile::Kind::kPanorama) continue;
            if (tile.width > most.width || tile.height > most.height)
                throw UsageError("a classic panorama of radius " + std::to_string(most.height) + " is at most " +
                                 std::to_string(most.width) + "x" + std::to_string(most.height) + ", not " +
                                 std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                                 " (--size " + std::to_string(config.outputWidth) + "x" +
                                 std::to_string(config.outputHeight) + ")");
        }
    }
    return config;
}

std::unique_ptr<hemiview::Camera> MakeCamera(const hemiview::CameraConfig& config) {
    try {
        return std::make_unique<hemiview::Camera>(config);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

void SteerCamera(hemiview::Camera* camera, LayoutKind layout, const hemiview::ViewAngles& view) {
    try {
        if (layout == LayoutKind::kView) {
            camera->SetView(0, view);
        } else if (layout == LayoutKind::kQuad) {
            for (size_t k = 0; k < 4 && k < camera->tileCount(); ++k) {
                hemiview::ViewAngles turned = view;
                turned.pan = view.pan + 90.0 * static_cast<double>(k);
                camera->SetView(k, turned);
            }
        }
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

namespace {

struct RawFormatName {
    const char* name;  // ffmpeg's
    hemiview::PixelFormat format;
};

constexpr RawFormatName kRawFormats[] = {
    {"gray", hemiview::PixelFormat::kGray8}, {"rgb24", hemiview::PixelFormat::kRGB},
    {"bgr24", hemiview::PixelFormat::kBGR},  {"rgba", hemiview::PixelFormat::kRGBA},
    {"bgra", hemiview::PixelFormat::kBGRA},  {"argb", hemiview::PixelFormat::kARGB},
    {"abgr", hemiview::PixelFormat::kABGR},  {"rgb0", hemiview::PixelFormat::kRGBx},
    {"bgr0", hemiview::PixelFormat::kBGRx},  {"0rgb", hemiview::PixelFormat::kxRGB},
    {"0bgr", hemiview::PixelFormat::kxBGR},  {"yuv420p", hemiview::PixelFormat::kI420},
    {"nv12", hemiview::PixelFormat::kNV12},  {"nv21", hemiview::PixelFormat::kNV21},
};

}  // namespace

std::string RawFormatNames() {
    std::string names;
    for (const RawFormatName& f : kRawFormats) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

hemiview::PixelFormat RawFormat(const std::string& pixFmt) {
    for (const RawFormatName& f : kRawFormats)
        if (pixFmt == f.name) return f.format;
    throw UsageError("--pix-fmt: '" + pixFmt + "' is not one of " + RawFormatNames());
}

}  // namespace hvtool
