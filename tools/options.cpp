/*
 * Turns parsed command-line options into the circle, render settings and view direction that a
 * render needs. The steps build on each other: ResolveSettings takes the circle from
 * ResolveCircle, and ResolveDirection takes both the circle and the settings. CheckOptionSyntax
 * needs neither image nor circle, so it can run ahead of them all and report malformed values
 * early.
 */
#include "options.h"

#include <cmath>

#include "detect.h"

namespace hvtool {

std::vector<std::string> RenderOptionNames(Output output) {
    std::vector<std::string> names = {"--size", "--center", "--radius", "--interp"};
    if (output == Output::kView) {
        names.insert(names.end(), {"--pan", "--tilt", "--zoom", "--fov"});
    }
    return names;
}

Circle ResolveCircle(const Arguments& args, const Image& frame, const std::string& source) {
    Circle circle;
    bool haveCenter = args.Has("--center"), haveRadius = args.Has("--radius");
    Point center;
    if (haveCenter) center = ParsePoint("--center", args.Get("--center"));
    if (haveRadius) circle.radius = ParseInteger("--radius", args.Get("--radius"), 1, 32767);
    // Detection runs when at least one value is missing and fills in just that one. With --radius
    // 900 and a detected circle at 1000,800 of radius 950, the result is 1000,800 with radius 900.
    if (!haveCenter || !haveRadius) {
        DetectedCircle found;
        std::string reason;
        if (!DetectCircle(frame, &found, &reason))
            throw ToolError("no fisheye circle found in " + source + ": " + reason +
                            " (give --center and --radius)");
        Circle detected = RoundCircle(found);
        if (!haveRadius) circle.radius = detected.radius;
        if (!haveCenter) center = {detected.centerX, detected.centerY};
    }
    circle.centerX = center.x;
    circle.centerY = center.y;
    return circle;
}

RenderSettings ResolveSettings(const Arguments& args, Output output, int inputWidth, int inputHeight,
                               const Circle& circle) {
    RenderSettings settings;
    settings.output = output;
    if (args.Has("--size")) {
        settings.size = ParseSize("--size", args.Get("--size"));
    } else {
        // A view's default size follows the input's size, a panorama's the circle's radius, which
        // is why the circle must be resolved first.
        settings.size = output == Output::kView ? DefaultViewSize(inputWidth, inputHeight)
                                                : DefaultPanoramaSize(circle.radius);
    }
    if (args.Has("--interp")) {
        const std::string& mode = args.Get("--interp");
        if (mode == "nearest") {
            settings.interpolation = 0;
        } else if (mode == "bilinear") {
            settings.interpolation = 1;
        } else {
            throw UsageError("--interp: '" + mode + "' is neither nearest nor bilinear");
        }
    }
    // Comes last because it judges the finished settings together with the input size and the
    // circle.
    CheckGeometry(settings, inputWidth, inputHeight, circle);
    return settings;
}

ViewDirection ResolveDirection(const Arguments& args, const RenderSettings& settings, int inputWidth,
                               const Circle& circle) {
    ViewDirection view;
    view.pan = args.Number("--pan", 0.0);
    view.tilt = args.Number("--tilt", 0.0);
    if (args.Has("--zoom") && args.Has("--fov")) throw UsageError("give --zoom or --fov, not both");
    if (args.Has("--fov")) {
        // The zoom for a field of view depends on the output width, so settings must already hold
        // the final size.
        view.zoom = ZoomForFieldOfView(ParseNumber("--fov", args.Get("--fov")), settings.size.width, inputWidth,
                                       circle.radius);
    } else {
        view.zoom = args.Number("--zoom", 1.0);
        // Written as a negation so that NaN is refused along with 0 and negative values.
        if (!(view.zoom > 0)) throw UsageError("--zoom must be greater than 0");
    }
    return view;
}

}  // namespace hvtool

namespace hvtool {

// The parsed values are thrown away; the calls are made for the errors they raise. The radius
// range and the interpolation names repeat those in ResolveCircle and ResolveSettings and must
// change together with them.
void CheckOptionSyntax(const Arguments& args) {
    for (const char* name : {"--pan", "--tilt", "--zoom", "--fov", "--sweep"})
        if (args.Has(name)) ParseNumber(name, args.Get(name));
    if (args.Has("--size")) ParseSize("--size", args.Get("--size"));
    if (args.Has("--input-size")) ParseSize("--input-size", args.Get("--input-size"));
    if (args.Has("--center")) ParsePoint("--center", args.Get("--center"));
    if (args.Has("--radius")) ParseInteger("--radius", args.Get("--radius"), 1, 32767);
    if (args.Has("--interp") && args.Get("--interp") != "nearest" && args.Get("--interp") != "bilinear")
        throw UsageError("--interp: '" + args.Get("--interp") + "' is neither nearest nor bilinear");
    if (args.Has("--zoom") && args.Has("--fov")) throw UsageError("give --zoom or --fov, not both");
}

}  // namespace hvtool
