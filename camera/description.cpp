// A camera as a user describes it, resolved into the configuration the
// Camera renders: the one place where the defaults, the quad's and the double
// panorama's rules and the circle's resolution are decided, for every
// front-end.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "camera/formats.h"
#include "camera/geometry.h"

namespace hemiview {
namespace {

// Decides which half of CheckDescription applies: layouts that answer true are checked by their
// view angles, the rest by their panorama range.
bool HasViews(LayoutKind kind) { return kind == LayoutKind::kView || kind == LayoutKind::kQuad; }

// Asks whether a value was given, not what it is: a start of 0 counts, because an optional that
// holds 0 still converts to true.
bool GivesRange(const CameraDescription& d) {
    return d.start || d.span || d.low || d.high || d.projection;
}

std::string SizeText(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The description with its calibration applied for frames of the given size.
CameraDescription Calibrated(const CameraDescription& d, int inputWidth, int inputHeight) {
    if (!d.calibration) return d;
    // The calibration goes into a copy, so the caller's description keeps what the user gave and
    // can be resolved again for another frame size.
    CameraDescription c = d;
    ApplyCalibration(*d.calibration, inputWidth, inputHeight, &c);
    return c;
}

// The lens of the description as far as the range and checks go: a
// calibration's polynomial lens has the circle as its only limit.
Lens LensOf(const CameraDescription& d) {
    if (!d.calibration) return d.lens;
    Lens lens;
    lens.model = LensModel::kPolynomial;
    lens.fov = 0;
    // The calibration's own fx, unscaled, since no frame size reaches this function. The aspect
    // below is the ratio of the two focals: fx 400 and fy 404 give 1.01.
    lens.focal = d.calibration->fx;
    for (int i = 0; i < 4; ++i) lens.k[i] = d.calibration->k[i];
    lens.aspect = d.calibration->fy / d.calibration->fx;
    return lens;
}

bool SameCalibration(const std::optional<Calibration>& a, const std::optional<Calibration>& b) {
    // Presence is compared first, so that past the next line both hold a value and can be
    // dereferenced. Two missing calibrations are equal. The numbers are compared exactly, without
    // a tolerance.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->fx == b->fx && a->fy == b->fy && a->cx == b->cx && a->cy == b->cy && a->k[0] == b->k[0] &&
           a->k[1] == b->k[1] && a->k[2] == b->k[2] && a->k[3] == b->k[3] && a->imageWidth == b->imageWidth &&
           a->imageHeight == b->imageHeight;
}

bool SameLens(const Lens& a, const Lens& b) {
    return a.model == b.model && a.fov == b.fov && a.focal == b.focal && a.k[0] == b.k[0] && a.k[1] == b.k[1] &&
           a.k[2] == b.k[2] && a.k[3] == b.k[3] && a.aspect == b.aspect;
}

}  // namespace

// Throws at the first rule broken and changes nothing. It needs no frame size, so it works on the
// description before its calibration is applied and reads the lens through LensOf. The enum values
// are tested first, so the rules further down meet known ones.
void CheckDescription(const CameraDescription& d) {
    // The cast turns a negative value into a huge one, so a single comparison covers both ends. A
    // layout added after kQuad is refused until this bound moves with it.
    if (static_cast<unsigned>(d.layout) > static_cast<unsigned>(LayoutKind::kQuad))
        throw std::invalid_argument("unknown layout");
    if (d.mount != Mount::kCeiling && d.mount != Mount::kFloor && d.mount != Mount::kWall)
        throw std::invalid_argument("unknown mount");
    if (static_cast<unsigned>(d.interpolation) > static_cast<unsigned>(Interpolation::kLanczos))
        throw std::invalid_argument("unknown interpolation");
    if (d.range != ColorRange::kLimited && d.range != ColorRange::kFull)
        throw std::invalid_argument("unknown colour range");
    if (static_cast<unsigned>(d.lens.model) > static_cast<unsigned>(LensModel::kClassic))
        throw std::invalid_argument("unknown lens");
    CheckLens(LensOf(d));
    // Taken from LensOf, not from d.lens: with a calibration the lens is polynomial whatever
    // d.lens names, so the classic restrictions below do not apply and ptz is refused.
    const bool classic = LensOf(d).model == LensModel::kClassic;
    CheckOrientation(d.orientation);
    if (classic && (d.orientation.yaw != 0 || d.orientation.pitch != 0 || d.orientation.roll != 0))
        throw std::invalid_argument("the classic lens has the processor's ideal pose: it takes no orientation");
    if (classic && d.interpolation != Interpolation::kNearest && d.interpolation != Interpolation::kBilinear)
        throw std::invalid_argument(std::string("the classic lens samples as the processor does, nearest or bilinear, not ") +
                                    Name(d.interpolation));
    if (d.size && (d.size->width < 1 || d.size->height < 1 || d.size->width > kMaxOutputSide ||
                   d.size->height > kMaxOutputSide))
        throw std::invalid_argument("the size " + SizeText(*d.size) + " must lie between 1x1 and " +
                                    SizeText({kMaxOutputSide, kMaxOutputSide}));
    if (d.threads < 0) throw std::invalid_argument("the thread count cannot be negative");
    // ResolveCircle takes a given centre as a pair, so a lone coordinate would be dropped there
    // without a word. Past this check, centerX being set means that centerY is too.
    if (d.centerX.has_value() != d.centerY.has_value())
        throw std::invalid_argument("the circle's centre needs both coordinates");
    if (d.centerX) {
        CheckFinite(*d.centerX, "the circle's centre");
        CheckFinite(*d.centerY, "the circle's centre");
    }
    if (d.radius) {
        CheckFinite(*d.radius, "the circle's radius");
        // Written as a negated comparison, which is true for NaN as well as for 0 and negative
        // values.
        if (!(*d.radius > 0)) throw std::invalid_argument("the circle's radius must be above 0");
    }
    if (HasViews(d.layout)) {
        CheckView(d.view);
        // A view's tiles take no range: its values are left for layouts that
        // have one. A quad's start is another name of its first pan.
        if (d.layout == LayoutKind::kQuad && d.start) {
            CheckFinite(*d.start, "the quad's start");
            // A pan of 0 cannot be told from one left out, so it gives way: pan 0 with start 90
            // passes and resolves to 90, pan 30 with start 30 passes, pan 30 with start 90 throws.
            if (d.view.pan != 0 && d.view.pan != *d.start)
                throw std::invalid_argument("a quad's start is its first view's pan: give pan or start, not both");
        }
    } else {
        // Even a span of 180 is refused: ResolvePanoramaRange overwrites the span of this layout,
        // so a given one would have no effect.
        if (d.layout == LayoutKind::kDoublePanorama && d.span)
            throw std::invalid_argument("a double panorama's halves span 180 degrees each: span is not a value of it");
        if (classic && GivesRange(d))
            throw std::invalid_argument(
                "the classic panorama is the processor's own band of the circle: it has no range in degrees (use a "
                "lens model for one)");
        // An elevation given alone pairs with the default range's other one.
        const PanoramaRange r = ResolvePanoramaRange(d);
        // The limits are compared after the defaults are filled in, so one given value can fail
        // against a default: a low of 85 throws if the default high is 80. Equal limits fail too.
        if (!(r.low < r.high))
            throw std::invalid_argument("the panorama's low elevation must lie below its high one, not " +
                                        std::to_string(r.low) + " and " + std::to_string(r.high));
        CheckPanorama(r);
    }
    if (d.ptz) {
        if (!classic || d.layout != LayoutKind::kView)
            throw std::invalid_argument("ptz gives the processor's raw values: it is for a classic lens's view");
        CheckFinite(d.ptz->pan, "the raw pan");
        CheckFinite(d.ptz->tilt, "the raw tilt");
        CheckFinite(d.ptz->zoom, "the raw zoom");
    }
}

// True when ResolveCircle would overwrite both the centre and the radius of a detected circle, so
// that detection adds nothing. A calibration without a radius is not enough.
bool CircleGiven(const CameraDescription& d) {
    // A calibration gives the centre.
    return ((d.centerX && d.centerY) || d.calibration) && d.radius;
}

std::optional<Circle> DetectRoundedCircle(const Frame& frame) {
    std::optional<Circle> found = DetectCircle(frame);
    if (!found) return std::nullopt;
    // Whole pixels, with halves going away from zero: a centre at 959.5 becomes 960.
    found->centerX = std::round(found->centerX);
    found->centerY = std::round(found->centerY);
    found->radius = std::round(found->radius);
    return found;
}

Circle ResolveCircle(const CameraDescription& given, const std::optional<Circle>& detected, int inputWidth,
                     int inputHeight) {
    // Three sources in rising priority: the frame's inscribed circle, the detected one, the
    // description's values. Centre and radius are replaced independently, so a given radius can go
    // with a detected centre.
    const CameraDescription d = Calibrated(given, inputWidth, inputHeight);
    Circle c;
    if (detected) {
        c = *detected;
    } else {
        // Coordinates count from the middle of the first pixel, hence the minus 1: a 1920x1080
        // frame gives the centre 959.5, 539.5 and the radius 540.
        c.centerX = (inputWidth - 1) / 2.0;
        c.centerY = (inputHeight - 1) / 2.0;
        c.radius = std::max(1, std::min(inputWidth, inputHeight)) / 2.0;
    }
    if (d.centerX && d.centerY) {
        c.centerX = *d.centerX;
        c.centerY = *d.centerY;
    }
    if (d.radius) c.radius = *d.radius;
    // Checked again after merging, because the values may come from detection or a calibration,
    // which CheckDescription does not look at.
    CheckFinite(c.centerX, "the circle's centre");
    CheckFinite(c.centerY, "the circle's centre");
    CheckFinite(c.radius, "the circle's radius");
    if (!(c.radius > 0)) throw std::invalid_argument("the circle's radius must be above 0");
    return c;
}

PanoramaRange ResolvePanoramaRange(const CameraDescription& d) {
    // Starts from the defaults for the lens and mount and replaces the values that were given.
    // Nothing is validated here; CheckDescription calls this and then checks the outcome.
    PanoramaRange r = DefaultPanoramaRange(LensOf(d), d.mount);
    if (d.start) r.start = *d.start;
    if (d.span) r.span = *d.span;
    if (d.low) r.low = *d.low;
    if (d.high) r.high = *d.high;
    if (d.projection) r.projection = *d.projection;
    // Comes last so that it wins over a span set in the description.
    if (d.layout == LayoutKind::kDoublePanorama) r.span = 180;
    return r;
}

Size ResolveOutputSize(const CameraDescription& given, const Circle& circle, int inputWidth, int inputHeight) {
    // DefaultLayoutSize gets d.lens itself, not LensOf's answer, so the calibration has to be
    // applied before the call.
    const CameraDescription d = Calibrated(given, inputWidth, inputHeight);
    if (d.size) return *d.size;
    return DefaultLayoutSize(d.layout, d.lens, circle, d.mount, ResolvePanoramaRange(d), inputWidth, inputHeight);
}

void SetSteering(CameraDescription* d, const std::string& name, double value) {
    // Stores the value unchecked; CheckDescription judges it later. An unknown name throws before
    // anything is changed.
    if (name == "pan" || (name == "start" && d->layout == LayoutKind::kQuad)) {
        d->view.pan = value;
        // ResolveView prefers start to pan, so an old start would hide the new pan: with start 90
        // left in place, setting pan to 30 would still show 90.
        if (d->layout == LayoutKind::kQuad) d->start.reset();
    } else if (name == "tilt") {
        d->view.tilt = value;
    } else if (name == "fov") {
        d->view.fov = value;
    } else if (name == "start") {
        d->start = value;
    } else if (name == "span") {
        d->span = value;
    } else if (name == "low") {
        d->low = value;
    } else if (name == "high") {
        d->high = value;
    } else {
        throw std::invalid_argument("\"" + name + "\" is not a steering value (pan, tilt, fov, start, span, low, high)");
    }
}

void SetSteering(CameraDescription* d, const std::vector<std::pair<std::string, double>>& values) {
    // The values go into a copy that replaces *d at the end, so an unknown name or a conflict
    // halfway through the list leaves the description as it was.
    CameraDescription next = *d;
    // For a quad both names write the same field, and the later would silently win. Remembering
    // them apart lets pan 10 with start 20 be refused. A name given twice keeps its last value.
    std::optional<double> pan, start;
    for (const auto& [name, value] : values) {
        SetSteering(&next, name, value);
        if (next.layout == LayoutKind::kQuad && name == "pan") pan = value;
        if (next.layout == LayoutKind::kQuad && name == "start") start = value;
    }
    if (pan && start && *pan != *start)
        throw std::invalid_argument("a quad's start is another name of its first pan: pan and start differ");
    *d = next;
}

double SteeringValue(const CameraDescription& d, const std::string& name) {
    // Reads back what is in effect, not what was typed: a quad's start shows up as its pan, and
    // range values that were not given come back as their defaults.
    if (name == "pan" || (name == "start" && d.layout == LayoutKind::kQuad)) return ResolveView(d).pan;
    if (name == "tilt") return d.view.tilt;
    if (name == "fov") return d.view.fov;
    if (name == "start") return ResolvePanoramaRange(d).start;
    if (name == "span") return ResolvePanoramaRange(d).span;
    if (name == "low") return ResolvePanoramaRange(d).low;
    if (name == "high") return ResolvePanoramaRange(d).high;
    throw std::invalid_argument("\"" + name + "\" is not a steering value (pan, tilt, fov, start, span, low, high)");
}

ViewAngles ResolveView(const CameraDescription& d) {
    ViewAngles view = d.view;
    if (d.layout == LayoutKind::kQuad && d.start) view.pan = *d.start;
    return view;
}

std::vector<Tile> ResolveTiles(const CameraDescription& d, const Size& size) {
    std::vector<Tile> tiles = MakeLayout(d.layout, size.width, size.height, ResolveView(d), ResolvePanoramaRange(d));
    // Repeats CheckDescription's condition for ptz, since this function does not run that check
    // itself; elsewhere the raw values are ignored. The tile keeps the angles from the layout next
    // to them.
    if (d.ptz && d.lens.model == LensModel::kClassic && d.layout == LayoutKind::kView) tiles[0].raw = *d.ptz;
    return tiles;
}

CameraConfig ResolveConfig(const CameraDescription& given, const Circle& circle, int inputWidth, int inputHeight,
                           PixelFormat format) {
    // Checks the description as given, before ApplyCalibration works with its values.
    CheckDescription(given);
    const CameraDescription d = Calibrated(given, inputWidth, inputHeight);
    CameraConfig config;
    config.inputWidth = inputWidth;
    config.inputHeight = inputHeight;
    config.format = format;
    // The circle is used as passed: the description's own centre and radius are not merged in
    // here, so a caller who wants them obeyed gets the circle from ResolveCircle first.
    config.circle = circle;
    config.lens = d.lens;
    config.mount = d.mount;
    config.orientation = d.orientation;
    config.interpolation = d.interpolation;
    config.antialias = d.antialias;
    config.compactMap = d.compactMap;
    config.range = d.range;
    config.threads = d.threads;
    // The size comes before the tiles because they are laid out inside it.
    const Size size = ResolveOutputSize(d, circle, inputWidth, inputHeight);
    config.outputWidth = size.width;
    config.outputHeight = size.height;
    config.tiles = ResolveTiles(d, size);
    if (d.lens.model == LensModel::kClassic) {
        // Wider classic panoramas would repeat columns, higher ones rows.
        const Size most = ClassicPanoramaSize(circle);
        // The limit holds for a tile, not for the output, so an output made of several panoramas
        // may be larger than one of them is allowed to be.
        for (const Tile& tile : config.tiles) {
            if (tile.kind != Tile::Kind::kPanorama) continue;
            if (tile.width > most.width || tile.height > most.height)
                throw std::invalid_argument("a classic panorama of radius " + std::to_string(most.height) +
                                            " is at most " + SizeText(most) + ", not " +
                                            SizeText({tile.width, tile.height}) + " (in an output of " +
                                            SizeText(size) + ")");
        }
    }
    return config;
}

// Leaves out what may change while the camera stays the same: view angles, panorama range,
// projection, orientation and the raw ptz values, of which just the presence counts. Two
// descriptions that differ in pan are the same camera. Given values are compared, not resolved
// ones, so a missing size differs from the default size written out.
bool SameCamera(const CameraDescription& a, const CameraDescription& b) {
    auto sameSize = [](const std::optional<Size>& x, const std::optional<Size>& y) {
        return x.has_value() == y.has_value() && (!x || (x->width == y->width && x->height == y->height));
    };
    return a.layout == b.layout && sameSize(a.size, b.size) && SameLens(a.lens, b.lens) &&
           SameCalibration(a.calibration, b.calibration) && a.mount == b.mount &&
           a.centerX == b.centerX && a.centerY == b.centerY && a.radius == b.radius &&
           a.ptz.has_value() == b.ptz.has_value() && a.interpolation == b.interpolation &&
           a.antialias == b.antialias && a.compactMap == b.compactMap && a.range == b.range &&
           a.threads == b.threads;
}

void FillBlack(const Frame& frame, ColorRange range) {
    const FormatInfo& info = InfoOf(frame.format);
    if (frame.width < 1 || frame.height < 1)
        throw FrameError("a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                         " pixels has no black to fill");
    // The planes are checked in a loop of their own before the first write, so a fault in a later
    // plane throws with the frame still untouched.
    for (int p = 0; p < info.planes; ++p) {
        // Widened before multiplying, so that the byte count of a very wide row does not overflow
        // an int.
        const int64_t row = static_cast<int64_t>(PlaneWidth(frame.format, frame.width, p)) * info.plane[p].bytesPerPixel;
        const std::string fault = PlaneFault(frame.planes[p], row, PlaneHeight(frame.format, frame.height, p));
        if (!fault.empty()) throw FrameError("plane " + std::to_string(p) + " of the frame " + fault);
    }
    for (int p = 0; p < info.planes; ++p) {
        uint8_t black[4];
        BlackSample(frame.format, range, p, black);
        const int bpp = info.plane[p].bytesPerPixel;
        const int width = PlaneWidth(frame.format, frame.width, p);
        const int rows = PlaneHeight(frame.format, frame.height, p);
        for (int y = 0; y < rows; ++y) {
            // Rows start a stride apart but are filled for their pixels alone: 100 pixels of 3
            // bytes write 300 bytes, and any padding after them keeps its content.
            uint8_t* out = frame.planes[p].data + static_cast<int64_t>(y) * frame.planes[p].stride;
            for (int x = 0; x < width; ++x, out += bpp) std::copy(black, black + bpp, out);
        }
    }
}

}  // namespace hemiview
