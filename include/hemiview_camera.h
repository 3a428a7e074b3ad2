// hemiview's camera layer: fisheye frames dewarped in the terms camera users
// think in. One Camera object is configured once with the input frame's
// geometry, the fisheye circle, the lens, the mount and a layout of tiles, and
// renders each frame into one output frame.
//
// Geometry conventions (image coordinates, lens models, mounts, pan/tilt/fov,
// panorama rows and columns, layouts) are described in docs/camera.md. In
// short: pixel (x, y) has its centre at the integer point (x, y); pan is the
// azimuth of the view's centre in degrees clockwise from north seen from above,
// tilt its elevation (0 horizon, -90 straight down), fov the horizontal field
// of view of a level pinhole view with square pixels.
//
// Native only (the Windows DLL exports the processor of hemiview.h alone).
// Errors are reported by exceptions derived from std::exception: bad
// configurations and arguments raise std::invalid_argument, frames that do not
// fit the configuration raise FrameError, and nothing is read or written then.
#ifndef HEMIVIEW_CAMERA_H
#define HEMIVIEW_CAMERA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define HEMIVIEW_CAMERA_API
#else
#define HEMIVIEW_CAMERA_API __attribute__((visibility("default")))
#endif

namespace hemiview {

// ---------------------------------------------------------------------------
// Names

enum class PixelFormat {
    kGray8,
    kRGB, kBGR,                          // 3 bytes per pixel
    kRGBA, kBGRA, kARGB, kABGR,          // 4 bytes, with alpha
    kRGBx, kBGRx, kxRGB, kxBGR,          // 4 bytes, one of them padding
    kI420, kYV12,                        // planar 4:2:0: Y, then U and V (YV12: V then U)
    kNV12, kNV21,                        // semi-planar 4:2:0: Y, then interleaved UV (NV21: VU)
};

enum class LensModel { kEquidistant, kEquisolid, kOrthographic, kStereographic, kPolynomial, kClassic };
enum class Mount { kCeiling, kFloor, kWall };
// Bicubic is Catmull-Rom (Keys, a = -0.5) on 4 x 4 pixels, Lanczos is
// Lanczos-3 on 6 x 6; both lens tiles only (the classic lens has the
// processor's nearest and bilinear).
enum class Interpolation { kNearest, kBilinear, kBicubic, kLanczos };
enum class Projection { kEquirectangular, kCylindrical };
// The range of YUV formats: limited (video) range has black at Y = 16.
enum class ColorRange { kLimited, kFull };
enum class LayoutKind { kView, kPanorama, kDoublePanorama, kQuad };

// Lower-case names as the front-ends spell them ("equidistant", "ceiling",
// "bilinear", "equirectangular", "double-panorama", ...). Pixel formats use
// GStreamer's names ("GRAY8", "RGB", "RGBx", "I420", "NV12", ...). Parsing an
// unknown name raises std::invalid_argument naming the choices.
HEMIVIEW_CAMERA_API const char* Name(PixelFormat format);
HEMIVIEW_CAMERA_API const char* Name(LensModel model);
HEMIVIEW_CAMERA_API const char* Name(Mount mount);
HEMIVIEW_CAMERA_API const char* Name(Interpolation interpolation);
HEMIVIEW_CAMERA_API const char* Name(Projection projection);
HEMIVIEW_CAMERA_API const char* Name(LayoutKind layout);
HEMIVIEW_CAMERA_API PixelFormat ParsePixelFormat(const std::string& name);
HEMIVIEW_CAMERA_API LensModel ParseLensModel(const std::string& name);
HEMIVIEW_CAMERA_API Mount ParseMount(const std::string& name);
HEMIVIEW_CAMERA_API Interpolation ParseInterpolation(const std::string& name);
HEMIVIEW_CAMERA_API Projection ParseProjection(const std::string& name);
HEMIVIEW_CAMERA_API LayoutKind ParseLayoutKind(const std::string& name);
HEMIVIEW_CAMERA_API const char* Name(ColorRange range);  // "limited", "full"
HEMIVIEW_CAMERA_API ColorRange ParseColorRange(const std::string& name);

// The library's version, "MAJOR.MINOR.PATCH".
HEMIVIEW_CAMERA_API const char* Version();

// ---------------------------------------------------------------------------
// Frames

// One plane of a frame: its first byte, the distance between rows in bytes,
// and how many bytes the caller's buffer holds from data on.
struct Plane {
    uint8_t* data = nullptr;
    int64_t stride = 0;
    size_t size = 0;
};

// A frame in the caller's memory. Packed formats use planes[0]; I420 and YV12
// planes[0..2] in memory order (Y, U, V for I420; Y, V, U for YV12); NV12 and
// NV21 planes[0..1]. Chroma planes of 4:2:0 formats are ceil(width / 2) by
// ceil(height / 2) samples. Input frames are only read.
struct Frame {
    PixelFormat format = PixelFormat::kRGB;
    int width = 0;
    int height = 0;
    Plane planes[3];
};

HEMIVIEW_CAMERA_API int PlaneCount(PixelFormat format);
// Bytes per sample of plane p (3 for RGB, 2 for NV12's chroma plane, ...).
HEMIVIEW_CAMERA_API int BytesPerPixel(PixelFormat format, int plane = 0);
HEMIVIEW_CAMERA_API int PlaneWidth(PixelFormat format, int width, int plane);
HEMIVIEW_CAMERA_API int PlaneHeight(PixelFormat format, int height, int plane);
// The bytes of a tightly packed frame (rows without padding, planes one after
// another in memory order, as I420 files and ffmpeg's raw frames lay them out).
HEMIVIEW_CAMERA_API size_t PackedFrameBytes(PixelFormat format, int width, int height);
// Describes such a tightly packed buffer as a Frame; raises
// std::invalid_argument when size is smaller than PackedFrameBytes.
HEMIVIEW_CAMERA_API Frame PackedFrame(PixelFormat format, int width, int height, uint8_t* data, size_t size);
// Writes black into every pixel of the frame: 0 in colour channels, 255 in
// alpha and padding bytes, Y = 16 (limited range) or 0 (full range) and
// U = V = 128 in YUV formats. Raises FrameError (nothing written) for planes
// that do not hold the frame's rows.
HEMIVIEW_CAMERA_API void FillBlack(const Frame& frame, ColorRange range = ColorRange::kLimited);

// ---------------------------------------------------------------------------
// Geometry

// The fisheye circle in input pixels; centre and radius may be fractional.
struct Circle {
    double centerX = 0.0;
    double centerY = 0.0;
    double radius = 0.0;
};

struct Lens {
    LensModel model = LensModel::kEquidistant;
    // The lens's field of view in degrees: the circle's rim is at fov / 2 from
    // the axis (0 < fov < 360; orthographic: at most 180). The polynomial
    // lens's rim is where r reaches the radius, and a fov above 0 also blacks
    // out rays beyond fov / 2 (0: no such limit).
    double fov = 180.0;
    // The polynomial lens (OpenCV's fisheye model):
    //   r = focal * theta * (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8)
    double focal = 0.0;
    double k[4] = {0.0, 0.0, 0.0, 0.0};
    // fy / fx of a calibration: the image is stretched vertically by it
    // about the circle's centre (an elliptical image); 1 for a round one.
    double aspect = 1.0;
};

// How a camera is installed, in degrees, turned from its mount's ideal pose:
// yaw about the world's up axis (clockwise seen from above, as pan turns),
// then pitch about the camera's own x axis (image right; positive turns the
// lens axis toward the image top: a wall camera with pitch -20 looks 20
// degrees below the horizon), then roll about the lens axis (positive turns
// the camera's x axis toward its y axis). All zero is the ideal mount.
struct Orientation {
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
};

// A level pinhole view, in degrees.
struct ViewAngles {
    double pan = 0.0;
    double tilt = -45.0;
    double fov = 90.0;
};

// The azimuths and elevations a panorama covers, in degrees. Column i of W
// covers azimuth start + span (i + 0.5) / W; rows run from high (top) to low.
struct PanoramaRange {
    double start = 0.0;
    double span = 360.0;
    double low = -60.0;
    double high = 0.0;
    Projection projection = Projection::kEquirectangular;
};

// The processor's own pan, tilt and zoom (hemiview.h), for classic tiles.
struct ClassicPtz {
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 1.0;
};

struct Tile {
    enum class Kind { kView, kPanorama };
    Kind kind = Kind::kView;
    // The tile's place in the output frame (luma pixels for YUV formats).
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    ViewAngles view;
    PanoramaRange panorama;
    // Classic lens only: render with these processor values as they are,
    // instead of converting view (or the panorama's processor defaults).
    std::optional<ClassicPtz> raw;
};

struct CameraConfig {
    int inputWidth = 0;
    int inputHeight = 0;
    PixelFormat format = PixelFormat::kRGB;
    Circle circle;
    Lens lens;
    Mount mount = Mount::kCeiling;
    Orientation orientation;  // lens tiles only: the classic lens has the processor's ideal pose
    Interpolation interpolation = Interpolation::kBilinear;
    // Lens tiles: a pixel whose footprint in the fisheye frame spans more
    // than about one source pixel averages sub-samples over it (minified
    // views and panoramas do not alias); pixels of smaller footprints are
    // the same either way. Bilinear, bicubic and Lanczos only: nearest
    // copies one source pixel, and the classic lens has the processor's
    // bytes.
    bool antialias = true;
    // Lens tiles: keep a compact map (the source points of every 8th column
    // and a bend between them; the pixels between take a parabola's points
    // where it passes within 0.003 pixel of the points it is checked
    // against, the full map's taps elsewhere: 1.75 bytes a pixel instead of
    // 8, three eighths of the points to evaluate when a view moves, a replay
    // somewhat slower) instead of a tap per pixel. Its bytes are its own, the
    // same across instruction sets, thread counts and front-ends, its points
    // within 1/100 pixel of the exact ones. Tiles that an antialiased camera
    // shrinks keep the full map; the classic lens has the processor's maps.
    bool compactMap = false;
    ColorRange range = ColorRange::kLimited;
    // Threads that render one frame: 1 renders on the caller's thread, 0 means
    // one per core; counts above kMaxThreads are clamped to it.
    int threads = 1;
    int outputWidth = 0;
    int outputHeight = 0;
    std::vector<Tile> tiles;
};

constexpr int kMaxThreads = 64;

// The size limits of the layer, in pixels. Input frames are at most
// kMaxInputSide on each side (so a frame of kMaxInputPixels at most), output
// frames kMaxOutputSide. Front-ends refuse frames beyond them before they
// allocate anything for them.
constexpr int kMaxInputSide = 32767;
constexpr int64_t kMaxInputPixels = static_cast<int64_t>(kMaxInputSide) * kMaxInputSide;
constexpr int kMaxOutputSide = 65535;

// The defaults a camera user expects, from the frame and the circle.
struct Size {
    int width = 0;
    int height = 0;
};
// A view half the input's width and height.
HEMIVIEW_CAMERA_API Size DefaultViewSize(int inputWidth, int inputHeight);
// The panorama range of a mount: for a ceiling mount a full turn from the
// horizon (or the rim, if it is below) down to -60 degrees, where a ring of
// the circle has half the horizon's length; mirrored for a floor mount; for a
// wall mount the lens's field from west to east (at most 360) between -60
// and +60 degrees.
HEMIVIEW_CAMERA_API PanoramaRange DefaultPanoramaRange(const Lens& lens, Mount mount);
// A panorama whose rows and columns keep the circle's resolution: one column
// per pixel of arc on the circle's horizon ring (or its rim), and rows as many
// as the range takes pixels of radius. Raises std::invalid_argument for an
// invalid lens, circle or range, and when a side would not fit in an int.
HEMIVIEW_CAMERA_API Size DefaultPanoramaSize(const Lens& lens, const Circle& circle, Mount mount,
                                             const PanoramaRange& range);

// The processor's own panorama of a circle (classic lenses): one column per
// pixel of arc on its ring at 0.665 R for a full turn, trunc(4.178 R), and
// one row per pixel of radius, the radius rounded to whole pixels. Raises
// std::invalid_argument for a radius that is not a finite number above 0 or
// whose panorama would not fit in an int.
HEMIVIEW_CAMERA_API Size ClassicPanoramaSize(const Circle& circle);
// The output size of a layout when the host gives none: a view of
// DefaultViewSize, a quad of four of them, a panorama of DefaultPanoramaSize
// (ClassicPanoramaSize for classic lenses), a double panorama of two rows of
// half a turn's panorama. Raises std::invalid_argument for an invalid lens,
// circle or range, an input beyond kMaxInputSide, and a size beyond
// kMaxOutputSide (the message names the limit: give a size then).
HEMIVIEW_CAMERA_API Size DefaultLayoutSize(LayoutKind layout, const Lens& lens, const Circle& circle, Mount mount,
                                           const PanoramaRange& range, int inputWidth, int inputHeight);

// The ready-made layouts for an output of width x height: one view, one
// panorama, the double panorama (top half [start, start + 180), bottom half
// [start + 180, start + 360)) and the quad (2 x 2 views at pans pan + 0,
// 90, 180, 270 in reading order, common tilt and fov).
HEMIVIEW_CAMERA_API std::vector<Tile> MakeLayout(LayoutKind kind, int width, int height, const ViewAngles& view,
                                                 const PanoramaRange& panorama);

// Directions are unit vectors in world axes (east, north, up).
struct Direction {
    double east = 0.0;
    double north = 0.0;
    double up = 0.0;
};
HEMIVIEW_CAMERA_API Direction DirectionOf(double azimuthDegrees, double elevationDegrees);
// The pan (0 <= pan < 360) and tilt of a direction.
HEMIVIEW_CAMERA_API void AnglesOf(const Direction& direction, double* pan, double* tilt);

// The lens and mount as pure geometry, without frames (for overlays, clicks
// and tests). Classic lenses project as the processor's own orthographic
// model at tilt 0.
class HEMIVIEW_CAMERA_API FisheyeModel {
public:
    // Raises std::invalid_argument for an invalid lens, circle or orientation.
    FisheyeModel(const Lens& lens, const Circle& circle, Mount mount, const Orientation& orientation = Orientation());
    // The image point a direction lands on; false when it is outside the
    // lens's field (the point is then left unchanged).
    bool Project(const Direction& direction, double* x, double* y) const;
    // The direction an image point sees; false outside the circle.
    bool Unproject(double x, double y, Direction* direction) const;
    const Lens& lens() const { return lens_; }
    const Circle& circle() const { return circle_; }
    Mount mount() const { return mount_; }
    const Orientation& orientation() const { return orientation_; }
    // The lens angle in radians of the rim (theta max).
    double RimAngle() const { return rim_; }

private:
    Lens lens_;
    Circle circle_;
    Mount mount_;
    Orientation orientation_;
    double rim_;
};

// The processor values that put a classic view of the given size where the
// degrees say (the view's centre lands where the processor's orthographic
// model puts that direction; the zoom gives that horizontal fov).
HEMIVIEW_CAMERA_API ClassicPtz ClassicFromDegrees(const ViewAngles& view, const Circle& circle, Mount mount,
                                                  int inputWidth, int viewWidth);

// ---------------------------------------------------------------------------
// A camera as a user describes it

// A lens calibration as OpenCV's fisheye calibration gives it: the camera
// matrix's focal lengths and optical centre, the four coefficients of D and,
// when the file says it, the size of the frames it was made on (0: not said).
struct Calibration {
    double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;
    double k[4] = {0.0, 0.0, 0.0, 0.0};
    int imageWidth = 0, imageHeight = 0;
};


// Everything a user states of a camera, in the same terms in every front-end
// (the tool's options, the element's properties, the Python keyword
// arguments, serve's query parameters); what is left out takes the layer's
// default. One meaning for each value, whatever the layout:
//   view        pan, tilt and fov of the view; of a quad, pan is its first
//               (top left) view's, the others look at pan + 90, + 180 and
//               + 270 in reading order, all with the common tilt and fov.
//               A quad's start is another name of its first pan (giving
//               both, with different values, is refused).
//   start, span, low, high, projection
//               the panorama's range, each DefaultPanoramaRange's where not
//               given (an elevation alone pairs with the default's other); a double panorama's top half covers [start,
//               start + 180), its bottom half the next 180 degrees, so span
//               is not a value of it. Views and quads ignore the range
//               (but for a quad's start, above).
//   ptz         the processor's raw values, for a classic view only.
//   centerX, centerY, radius
//               the fisheye circle where given (the centre both or neither);
//               what is missing comes from the circle detected in the first
//               frame, rounded to whole pixels.
//   orientation yaw, pitch and roll of the camera as installed (Orientation);
//               it steers like pan: a change re-aims every tile.
//   size        the output frame; DefaultLayoutSize where not given.
//   threads     1 renders on the caller's thread, 0 (the default) one per core.
struct CameraDescription {
    LayoutKind layout = LayoutKind::kView;
    std::optional<Size> size;
    ViewAngles view;
    std::optional<double> start, span, low, high;
    std::optional<Projection> projection;
    std::optional<ClassicPtz> ptz;
    Lens lens;
    // A lens calibration (ReadCalibration): when given, it sets the lens and,
    // unless centerX and centerY are given, the circle's centre, scaled to
    // the frames' size (ApplyCalibration).
    std::optional<Calibration> calibration;
    Mount mount = Mount::kCeiling;
    Orientation orientation;
    std::optional<double> centerX, centerY, radius;
    Interpolation interpolation = Interpolation::kBilinear;
    bool antialias = true;  // CameraConfig::antialias
    bool compactMap = false;  // CameraConfig::compactMap
    ColorRange range = ColorRange::kLimited;
    int threads = 0;
};

// Reads what cv::FileStorage writes, YAML or JSON: the camera matrix under K
// (or camera_matrix), the coefficients under D (or distortion_coefficients),
// and optionally image_width and image_height (or image_size, width then
// height). Raises std::invalid_argument naming the file and what is wrong.
HEMIVIEW_CAMERA_API Calibration ReadCalibration(const std::string& path);
HEMIVIEW_CAMERA_API Calibration ParseCalibration(const std::string& text, const std::string& name = "the calibration");

// Sets the description's lens from a calibration for frames of the given
// size: the polynomial lens with focal fx, k = D, aspect fy / fx (an
// elliptical image, not averaged) and no fov limit but the circle's, and the
// circle's centre (cx, cy) unless the description gives one. When the
// calibration's frames differ from these by a factor s (the same in both
// axes, else std::invalid_argument), f scales to f s and a centre coordinate
// c to (c + 0.5) s - 0.5 (pixel centres on integers in both).
HEMIVIEW_CAMERA_API void ApplyCalibration(const Calibration& calibration, int inputWidth, int inputHeight,
                                          CameraDescription* description);

// Checks what can be checked without a frame: the lens, the angles, the
// range, a quad's pan and start that differ, a double panorama's span, a range for a classic
// panorama, ptz without a classic view, the circle's values, the size, the
// thread count. Raises std::invalid_argument naming the value by the names
// above ("the view's fov must lie between 0 and 180 degrees, not 200").
HEMIVIEW_CAMERA_API void CheckDescription(const CameraDescription& description);

// True when the description gives the whole circle (its centre may come from
// a calibration), so no frame needs to be looked at before the camera can be
// made.
HEMIVIEW_CAMERA_API bool CircleGiven(const CameraDescription& description);

// The circle detected in a frame, rounded to whole pixels (as the tool's
// detect command prints it); nothing when the frame shows no circle.
HEMIVIEW_CAMERA_API std::optional<Circle> DetectRoundedCircle(const Frame& frame);

// The circle a camera is made with: what the description gives, the rest
// from `detected`; without one (before a frame was seen), the rest of the
// circle inscribed in the width x height frame. Raises std::invalid_argument
// when the description's circle is invalid.
HEMIVIEW_CAMERA_API Circle ResolveCircle(const CameraDescription& description, const std::optional<Circle>& detected,
                                         int inputWidth, int inputHeight);

// The panorama range of the description: DefaultPanoramaRange for its lens
// and mount with the values it gives in place (a double panorama's halves
// span 180 degrees).
HEMIVIEW_CAMERA_API PanoramaRange ResolvePanoramaRange(const CameraDescription& description);

// Sets one steering value of a description by the name users give it:
// "pan", "tilt", "fov", "start", "span", "low" or "high". On a quad, "start"
// is another name of its first pan: it sets the pan (and no start), so the
// value set last counts, whichever name it came by. Raises
// std::invalid_argument for another name; the value is checked by
// CheckDescription, not here.
HEMIVIEW_CAMERA_API void SetSteering(CameraDescription* description, const std::string& name, double value);

// Several steering values of one request, set in their order as above; a
// quad's pan and start that differ among them are refused (as a description
// with both is), and so is an unknown name: std::invalid_argument, and the
// description is left as it was.
HEMIVIEW_CAMERA_API void SetSteering(CameraDescription* description,
                                     const std::vector<std::pair<std::string, double>>& values);

// The steering value of a description by the same names: what its tiles are
// resolved from (a quad's start reads as its first pan; a panorama's start,
// span, low and high those of ResolvePanoramaRange). Raises
// std::invalid_argument for another name, or for a panorama range the
// description cannot resolve.
HEMIVIEW_CAMERA_API double SteeringValue(const CameraDescription& description, const std::string& name);

// The view angles of the description's views: its view, with a quad's start
// as its first pan when given.
HEMIVIEW_CAMERA_API ViewAngles ResolveView(const CameraDescription& description);

// The output size: the description's, else DefaultLayoutSize.
HEMIVIEW_CAMERA_API Size ResolveOutputSize(const CameraDescription& description, const Circle& circle,
                                           int inputWidth, int inputHeight);

// The tiles of the description in an output of `size` (MakeLayout of its
// view and range, with ptz on a classic view).
HEMIVIEW_CAMERA_API std::vector<Tile> ResolveTiles(const CameraDescription& description, const Size& size);

// The whole configuration for frames of the given size and format with the
// given circle (ResolveCircle). Raises std::invalid_argument for a
// description that cannot be rendered (CheckDescription, the classic
// panorama's largest size, and everything the Camera checks).
HEMIVIEW_CAMERA_API CameraConfig ResolveConfig(const CameraDescription& description, const Circle& circle,
                                               int inputWidth, int inputHeight, PixelFormat format);

// True when two descriptions make the same camera up to steering (angles,
// ranges and the orientation), so that Steer can take one to the other: the
// same layout, size, lens, mount, circle values, classic ptz presence,
// interpolation, colour range and threads.
HEMIVIEW_CAMERA_API bool SameCamera(const CameraDescription& a, const CameraDescription& b);

// ---------------------------------------------------------------------------
// Circle detection

// Finds the fisheye circle of a frame (the bright disc against a dark
// surround; any pixel format, YUV by its luma). Returns nothing when the
// frame has no clear circle. Raises FrameError for a frame whose first
// plane is invalid.
HEMIVIEW_CAMERA_API std::optional<Circle> DetectCircle(const Frame& frame);

// Why DetectCircle finds no circle in a frame, in a short phrase ("the frame
// is uniformly dark", "no edge between the disc and the surround", "the
// circle is cut on more than half its rim", ...; docs/camera.md lists them);
// empty when it finds one.
HEMIVIEW_CAMERA_API std::string DetectionProblem(const Frame& frame);

// The circle most of a video's frames agree on: each frame's detection, the
// one with the most others within a pixel of it (centre and radius; the
// earliest among equals), averaged over those. Nothing when no frame shows
// a circle.
HEMIVIEW_CAMERA_API std::optional<Circle> DetectCircle(const std::vector<Frame>& frames);

// ---------------------------------------------------------------------------
// Levelling

// A camera's level as its picture tells it (EstimateLevel).
struct LevelEstimate {
    // The orientation that levels the camera: pitch and roll are measured;
    // yaw is not (vertical lines show no heading). A wall mount's yaw is 0;
    // a ceiling or floor mount's undoes the turn about the vertical that its
    // roll brings, so the image's top keeps its heading and the camera is
    // only tilted; one level within the uncertainty gets 0, 0, 0. Add a
    // known heading to the yaw.
    Orientation orientation;
    int lines = 0;             // the distinct vertical lines the estimate rests on
    double uncertainty = 0.0;  // the measured vertical's standard error, in degrees
};

// Estimates a camera's pitch and roll from the vertical lines of the scene in
// one frame (any pixel format, YUV by its luma): a wall camera's verticals,
// the wall edges, door frames and corners a ceiling or floor camera sees.
// The image of a straight line is a great circle on the sphere of directions
// the lens sees; the planes of vertical lines all contain the vertical, which
// is fitted robustly (lines that are not vertical are rejected). The camera
// may be turned by up to 45 degrees from its mount's ideal pose. Returns
// nothing when the frame has too few vertical lines to tell (fewer than
// five, all in one direction, or a vertical less certain than 2 degrees).
// Raises std::invalid_argument for an invalid lens or circle and for the
// classic lens (which takes no orientation), FrameError for a frame whose
// first plane does not hold its rows.
HEMIVIEW_CAMERA_API std::optional<LevelEstimate> EstimateLevel(const Frame& frame, const Lens& lens,
                                                               const Circle& circle, Mount mount);

// ---------------------------------------------------------------------------
// The camera

// A frame whose format, size, planes or strides do not fit the
// configuration. Nothing was read or written.
class HEMIVIEW_CAMERA_API FrameError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class HEMIVIEW_CAMERA_API Camera {
public:
    // Validates the whole configuration (lens, circle, tiles inside the output
    // frame, sizes, angles) and raises std::invalid_argument with a message
    // naming what is wrong. Starts the thread pool.
    explicit Camera(const CameraConfig& config);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const CameraConfig& config() const;
    size_t tileCount() const;
    // The threads that render a frame (after 0 and clamping were resolved).
    int threads() const;
    // The bytes the lens tiles' maps hold (taps, compact rows, antialiasing's
    // sub-taps) after the last Render; the classic lens's are the processor's.
    size_t MapBytes() const;

    // Steer a tile between frames; only that tile's map is recomputed by the
    // next Render. Invalid values raise std::invalid_argument and change
    // nothing.
    void SetView(size_t tile, const ViewAngles& view);
    void SetPanorama(size_t tile, const PanoramaRange& panorama);
    void SetClassicPtz(size_t tile, const std::optional<ClassicPtz>& raw);
    // Turns the camera's pose: every tile is recomputed by the next Render.
    void SetOrientation(const Orientation& orientation);

    // Renders one frame. input must have the configured format and size,
    // output the configured format and output size; their planes must hold
    // their rows at their strides and must not overlap. Pixels of the output
    // that no tile covers are left alone. Raises FrameError (nothing written)
    // when a frame does not fit.
    void Render(const Frame& input, const Frame& output);

    // The source point (input luma pixels) that tile pixel (u, v) samples, by
    // the geometry the tile renders with now; false when the pixel is black.
    // Classic tiles answer with the whole source pixel the processor takes for
    // the tile pixel nearest (u, v).
    bool SourcePoint(size_t tile, double u, double v, double* x, double* y) const;

    // The source points of all the tile's pixels as another engine's remap
    // takes them (OpenCV's remap with a constant black border, a GPU sampler
    // with zero padding): pixel (u, v) at [v * width + u] of x and y (input
    // luma pixels, tile width x height floats each). A point the render takes
    // from inside the frame (-0.5 <= x < width - 0.5, the same for y) is
    // clamped to the edge pixels' centres, so that bilinear sampling there
    // repeats the edge as the render does; a black pixel (the ray misses the
    // lens or lands outside the frame) is NaN.
    void SourceMap(size_t tile, float* x, float* y) const;

    // The world direction that tile pixel (u, v) shows, and, where the lens
    // sees it, the fisheye point of that direction (input luma pixels;
    // x and y may be null): for outlines of tiles on the fisheye frame and
    // for turning a click into angles. False when the pixel shows no
    // direction (beyond a panorama's range never happens; a classic tile's
    // pixel outside the circle does), or, for the point, when the lens does
    // not see the direction; the direction is then still set if it exists.
    bool PixelDirection(size_t tile, double u, double v, Direction* direction, double* x = nullptr,
                        double* y = nullptr) const;

    // The tile pixel (u, v) that shows a world direction: the inverse of the
    // view's or the panorama's projection (PixelDirection's direction of the
    // result is the direction again). False, leaving u and v alone, when the
    // direction lies outside the tile (behind a view, beyond its pixels'
    // area -0.5 <= u < width - 0.5, -0.5 <= v < height - 0.5, or a panorama's
    // range) and for tiles of the classic lens.
    bool TilePoint(size_t tile, const Direction& direction, double* u, double* v) const;

    // Steers the camera to the angles and ranges of a description that makes
    // the same camera (SameCamera with the one it was resolved from): every
    // tile gets its angles as ResolveTiles gives them, and only tiles whose
    // geometry changed are recomputed by the next Render. Raises
    // std::invalid_argument (nothing changed) for a description that does
    // not pass CheckDescription.
    void Steer(const CameraDescription& description);

    // How often a tile's map was computed (for tests and diagnostics).
    uint64_t ComputeCount(size_t tile) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace hemiview

#endif
