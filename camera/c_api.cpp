// The C interface of include/hemiview_c.h over the camera layer: every call
// translates its structs into the layer's types, calls the layer, and turns
// whatever it raises into a status and the calling thread's message.
#define HV_BUILDING
#include "hemiview_c.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "hemiview_camera.h"

using namespace hemiview;

// These asserts pin the byte layout that separately built C hosts rely on, so a reordered or
// resized field stops the build instead of silently shifting data between the two sides. For
// hv_frame, four 4-byte fields and three planes of 24 bytes make 16 + 72 = 88.
static_assert(sizeof(hv_plane) == 24, "hv_plane is 24 bytes on every platform");
static_assert(sizeof(hv_frame) == 88, "hv_frame is 88 bytes on every platform");
// Twelve 4-byte fields come first, 48 bytes, then 22 eight-byte ones, 224 bytes in all. Keeping
// the small fields together in an even number is what leaves no gap before pan; the next assert
// fixes pan at 48 and yaw, the twentieth double, at 48 + 152 = 200.
static_assert(sizeof(hv_description) == 48 + 22 * 8, "hv_description has no padding");
static_assert(offsetof(hv_description, pan) == 48 && offsetof(hv_description, yaw) == 48 + 19 * 8, "");
static_assert(sizeof(hv_camera_info) == 56 && offsetof(hv_camera_info, circle) == 32, "");
static_assert(sizeof(hv_tile) == 88 && offsetof(hv_tile, pan) == 32, "");
static_assert(sizeof(hv_circle) == 24 && sizeof(hv_direction) == 24, "");

namespace {

// ---------------------------------------------------------------------------
// Errors

struct ThreadError {
    hv_status status = HV_OK;
    std::string message;
};
// Each thread has its own record, so a failure on one thread does not overwrite the message
// another is about to read, and no lock is needed.
thread_local ThreadError lastError;

// Carries a status chosen at the point of failure up to Call. It does not derive from
// std::exception, so a handler for that type alone would miss it.
class Failure {
public:
    Failure(hv_status status, std::string message) : status_(status), message_(std::move(message)) {}
    hv_status status() const { return status_; }
    const std::string& message() const { return message_; }

private:
    hv_status status_;
    std::string message_;
};

// Being noreturn lets functions that return a value end in a call to Fail, as the reverse enum
// lookup does, without a dummy return.
[[noreturn]] void Fail(hv_status status, const std::string& message) { throw Failure(status, message); }

// The name is the parameter's name as the host knows it, so the message reads like "camera is
// null".
void Need(const void* pointer, const char* name) {
    if (!pointer) Fail(HV_ERROR_NULL_POINTER, std::string(name) + " is null");
}

// Runs inside Call's handlers, where a second exception would escape into C code. Copying the
// message may allocate and throw, so that failure is swallowed here and the status is still
// returned.
hv_status Record(hv_status status, const char* message) {
    try {
        // The status is set before the text, so it stands even if copying the message fails.
        lastError.status = status;
        lastError.message = message;
    } catch (...) {
        // Without this the text of an earlier failure could stay next to the new status. Clearing
        // needs no memory.
        lastError.message.clear();
    }
    return status;
}

// Runs a call: HV_OK, or the status of what it raised.
template <class F>
hv_status Call(F&& body) {
    // Nothing may leave this function as an exception, because the callers are C functions. The
    // specific handlers must stay above the one for std::exception: the standard types among them
    // derive from it, and would otherwise all come out as HV_ERROR_INTERNAL.
    try {
        body();
        // Success wipes the previous error too, so a host has to read the error before its next
        // successful call on the same thread.
        lastError.status = HV_OK;
        lastError.message.clear();
        return HV_OK;
    } catch (const Failure& f) {
        return Record(f.status(), f.message().c_str());
    } catch (const FrameError& e) {
        return Record(HV_ERROR_FRAME, e.what());
    } catch (const std::invalid_argument& e) {
        return Record(HV_ERROR_INVALID_ARGUMENT, e.what());
    } catch (const std::out_of_range& e) {
        return Record(HV_ERROR_INVALID_ARGUMENT, e.what());
    } catch (const std::length_error& e) {
        return Record(HV_ERROR_INVALID_ARGUMENT, e.what());
    } catch (const std::bad_alloc&) {
        return Record(HV_ERROR_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Record(HV_ERROR_INTERNAL, e.what());
    } catch (...) {
        return Record(HV_ERROR_INTERNAL, "unknown error");
    }
}

// ---------------------------------------------------------------------------
// Enumerations

template <class E, size_t N>
E FromC(int32_t value, const E (&table)[N], const char* what) {
    // The C value is the position in the table. With the 15 entries of kFormats, 11 gives kI420,
    // while 15 and -1 are refused before the table is read.
    if (value < 0 || static_cast<size_t>(value) >= N)
        Fail(HV_ERROR_INVALID_ARGUMENT, std::string("unknown ") + what + " " + std::to_string(value));
    return table[value];
}
// The inverse of the lookup above: it searches for the value and returns its position, so both
// directions share one table and cannot disagree.
template <class E, size_t N>
int32_t ToC(E value, const E (&table)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<int32_t>(i);
    // Reached when the layer has an enum value that its table lacks. The value comes from the
    // library and not from the host, hence the internal status.
    Fail(HV_ERROR_INTERNAL, "a value without a C name");
}

// The order of this table and of those below is part of the binary interface, since hosts pass
// positions as numbers. New values go at the end; moving or removing one changes what already
// built hosts ask for.
const PixelFormat kFormats[] = {PixelFormat::kGray8, PixelFormat::kRGB,  PixelFormat::kBGR,  PixelFormat::kRGBA,
                                PixelFormat::kBGRA,  PixelFormat::kARGB, PixelFormat::kABGR, PixelFormat::kRGBx,
                                PixelFormat::kBGRx,  PixelFormat::kxRGB, PixelFormat::kxBGR, PixelFormat::kI420,
                                PixelFormat::kYV12,  PixelFormat::kNV12, PixelFormat::kNV21};
const LayoutKind kLayouts[] = {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kDoublePanorama,
                               LayoutKind::kQuad};
const LensModel kLenses[] = {LensModel::kEquidistant,   LensModel::kEquisolid,  LensModel::kOrthographic,
                             LensModel::kStereographic, LensModel::kPolynomial, LensModel::kClassic};
const Mount kMounts[] = {Mount::kCeiling, Mount::kFloor, Mount::kWall};
const Interpolation kInterpolations[] = {Interpolation::kNearest, Interpolation::kBilinear, Interpolation::kBicubic,
                                         Interpolation::kLanczos};
const Projection kProjections[] = {Projection::kEquirectangular, Projection::kCylindrical};
const ColorRange kRanges[] = {ColorRange::kLimited, ColorRange::kFull};

// ---------------------------------------------------------------------------
// Structs

// The sizes of each struct that the library knows (one so far of each).
void CheckSize(uint32_t size, uint32_t known, const char* what) {
    // The host writes the size before the call, even into structs that are pure output, because
    // the library writes the whole struct back. A host built with a smaller struct would otherwise
    // have memory behind it overwritten.
    if (size != known)
        Fail(HV_ERROR_STRUCT_SIZE, std::string(what) + ".size is " + std::to_string(size) + ", not a size of " +
                                       what + " this library knows (" + std::to_string(known) + ")");
}

// A new HV_GIVEN_* bit has to be added here as well as in both conversions, or every description
// that uses it is refused.
const uint32_t kKnownGiven = HV_GIVEN_SIZE | HV_GIVEN_START | HV_GIVEN_SPAN | HV_GIVEN_LOW | HV_GIVEN_HIGH |
                             HV_GIVEN_PROJECTION | HV_GIVEN_PTZ | HV_GIVEN_CENTER | HV_GIVEN_RADIUS;

// Translates the struct and its enums but does not judge the numbers; the calls that need that
// pass the result to CheckDescription. The size is checked before any other field is read, since
// with a wrong size the other fields may not be where this code expects them.
CameraDescription FromC(const hv_description* c) {
    Need(c, "description");
    CheckSize(c->size, HV_DESCRIPTION_SIZE, "hv_description");
    // Unknown bits are an error and not ignored, so a host asking for something this library does
    // not know learns of it instead of getting a camera without it.
    if (c->given & ~kKnownGiven) Fail(HV_ERROR_INVALID_ARGUMENT, "hv_description.given has unknown bits");
    if ((c->flags & ~uint32_t{HV_FLAG_NO_ANTIALIAS | HV_FLAG_COMPACT_MAP}) != 0)
        Fail(HV_ERROR_INVALID_ARGUMENT, "hv_description.flags has bits that are not HV_FLAG_* values");
    CameraDescription d;
    d.layout = FromC(c->layout, kLayouts, "layout");
    // A field with a bit in given counts only when its bit is set; otherwise the default of
    // CameraDescription stays. This is how a start of 0 differs from no start at all, which a bare
    // number could not express.
    if (c->given & HV_GIVEN_SIZE) d.size = Size{c->width, c->height};
    // These three have no bit and are taken as they stand, so a struct that is merely zeroed asks
    // for a field of view of 0. hv_description_init fills in the defaults.
    d.view = {c->pan, c->tilt, c->fov};
    if (c->given & HV_GIVEN_START) d.start = c->start;
    if (c->given & HV_GIVEN_SPAN) d.span = c->span;
    if (c->given & HV_GIVEN_LOW) d.low = c->low;
    if (c->given & HV_GIVEN_HIGH) d.high = c->high;
    if (c->given & HV_GIVEN_PROJECTION) d.projection = FromC(c->projection, kProjections, "projection");
    if (c->given & HV_GIVEN_PTZ) d.ptz = ClassicPtz{c->ptz_pan, c->ptz_tilt, c->ptz_zoom};
    d.lens.model = FromC(c->lens, kLenses, "lens");
    d.lens.fov = c->lens_fov;
    d.lens.focal = c->focal;
    for (int i = 0; i < 4; ++i) d.lens.k[i] = c->k[i];
    d.mount = FromC(c->mount, kMounts, "mount");
    d.orientation = {c->yaw, c->pitch, c->roll};
    // One bit covers both coordinates, so a description from C has both or neither.
    // hv_camera_steer relies on that when it fills in a missing centre.
    if (c->given & HV_GIVEN_CENTER) {
        d.centerX = c->center_x;
        d.centerY = c->center_y;
    }
    if (c->given & HV_GIVEN_RADIUS) d.radius = c->radius;
    d.interpolation = FromC(c->interpolation, kInterpolations, "interpolation");
    d.range = FromC(c->color_range, kRanges, "colour range");
    d.threads = c->threads;
    // The flag turns antialiasing off, so flags of 0 leave it on, whereas the compact map has to
    // be asked for.
    d.antialias = (c->flags & HV_FLAG_NO_ANTIALIAS) == 0;
    d.compactMap = (c->flags & HV_FLAG_COMPACT_MAP) != 0;
    return d;
}

// Builds the result in a local struct and copies it out last, so an enum without a C name leaves
// the host's struct as it was.
void ToC(const CameraDescription& d, hv_description* c) {
    hv_description r;
    // Values that are not given come out as 0 with their bit clear, and nothing from the stack
    // reaches the host.
    std::memset(&r, 0, sizeof r);
    r.size = HV_DESCRIPTION_SIZE;
    r.layout = ToC(d.layout, kLayouts);
    if (d.size) {
        r.given |= HV_GIVEN_SIZE;
        r.width = d.size->width;
        r.height = d.size->height;
    }
    r.pan = d.view.pan;
    r.tilt = d.view.tilt;
    r.fov = d.view.fov;
    if (d.start) r.given |= HV_GIVEN_START, r.start = *d.start;
    if (d.span) r.given |= HV_GIVEN_SPAN, r.span = *d.span;
    if (d.low) r.given |= HV_GIVEN_LOW, r.low = *d.low;
    if (d.high) r.given |= HV_GIVEN_HIGH, r.high = *d.high;
    if (d.projection) r.given |= HV_GIVEN_PROJECTION, r.projection = ToC(*d.projection, kProjections);
    if (d.ptz) {
        r.given |= HV_GIVEN_PTZ;
        r.ptz_pan = d.ptz->pan;
        r.ptz_tilt = d.ptz->tilt;
        r.ptz_zoom = d.ptz->zoom;
    }
    r.lens = ToC(d.lens.model, kLenses);
    r.lens_fov = d.lens.fov;
    r.focal = d.lens.focal;
    for (int i = 0; i < 4; ++i) r.k[i] = d.lens.k[i];
    r.mount = ToC(d.mount, kMounts);
    r.yaw = d.orientation.yaw;
    r.pitch = d.orientation.pitch;
    r.roll = d.orientation.roll;
    // The C struct has a single bit for the centre, so it is reported when both coordinates are
    // known and left out otherwise.
    if (d.centerX && d.centerY) {
        r.given |= HV_GIVEN_CENTER;
        r.center_x = *d.centerX;
        r.center_y = *d.centerY;
    }
    if (d.radius) r.given |= HV_GIVEN_RADIUS, r.radius = *d.radius;
    r.interpolation = ToC(d.interpolation, kInterpolations);
    r.color_range = ToC(d.range, kRanges);
    r.threads = d.threads;
    r.flags = (d.antialias ? 0 : HV_FLAG_NO_ANTIALIAS) | (d.compactMap ? HV_FLAG_COMPACT_MAP : 0);
    *c = r;
}

// The frame a host describes, checked for what the layer cannot check: the
// struct, the format, and buffer sizes that the address space can hold.
Frame FromC(const hv_frame* c, const char* what) {
    Need(c, what);
    CheckSize(c->size, HV_FRAME_SIZE, "hv_frame");
    Frame f;
    f.format = FromC(c->format, kFormats, "pixel format");
    f.width = c->width;
    f.height = c->height;
    const int planes = PlaneCount(f.format);
    for (int p = 0; p < 3; ++p) {
        // Planes beyond the format's count are skipped unread, so a host may leave their fields
        // unset.
        if (p >= planes) continue;
        const hv_plane& src = c->planes[p];
        if (!src.data) Fail(HV_ERROR_FRAME, std::string(what) + " plane " + std::to_string(p) + " has no data");
        // The struct counts in 64 bits, but size_t may have 32. There the cast below would turn 4
        // GiB + 16 bytes into 16. Where size_t has 64 bits this test cannot be true.
        if (src.bytes > std::numeric_limits<size_t>::max())
            Fail(HV_ERROR_FRAME, std::string(what) + " plane " + std::to_string(p) + " claims more bytes than memory holds");
        // The frame borrows the host's memory: no pixels are copied here, so the buffers must stay
        // valid until the call returns.
        f.planes[p].data = src.data;
        f.planes[p].stride = src.stride;
        f.planes[p].size = static_cast<size_t>(src.bytes);
    }
    return f;
}

Circle FromC(const hv_circle& c) { return {c.center_x, c.center_y, c.radius}; }
hv_circle ToC(const Circle& c) { return {c.centerX, c.centerY, c.radius}; }

// Both ends of the range are allowed. Input frames are bound by kMaxInputSide, while Packed, which
// lays out frames of either kind, uses kMaxOutputSide.
void CheckInputSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxInputSide || height > kMaxInputSide)
        Fail(HV_ERROR_INVALID_ARGUMENT, "the input frame must be 1 to " + std::to_string(kMaxInputSide) +
                                            " pixels on each side, not " + std::to_string(width) + "x" +
                                            std::to_string(height));
}

// The planes of a tightly packed frame, with checked 64-bit arithmetic.
struct PackedLayout {
    int planes = 0;
    // Offsets, strides and sizes are in bytes, with offsets counted from the start of the buffer.
    // Entries from planes upward stay 0.
    uint64_t offset[3] = {0, 0, 0};
    uint64_t stride[3] = {0, 0, 0};
    uint64_t bytes[3] = {0, 0, 0};
    uint64_t total = 0;
};
// Lays the planes one after another without row padding or gaps. A 640x480 I420 frame has a
// 307200-byte luma plane and two 320x240 chroma planes of 76800 bytes, so the offsets are 0,
// 307200 and 384000 and the total is 460800.
PackedLayout Packed(int32_t format, int32_t width, int32_t height) {
    const PixelFormat f = FromC(format, kFormats, "pixel format");
    if (width < 1 || height < 1 || width > kMaxOutputSide || height > kMaxOutputSide)
        Fail(HV_ERROR_INVALID_ARGUMENT, "a frame must be 1 to " + std::to_string(kMaxOutputSide) +
                                            " pixels on each side, not " + std::to_string(width) + "x" +
                                            std::to_string(height));
    PackedLayout l;
    l.planes = PlaneCount(f);
    for (int p = 0; p < l.planes; ++p) {
        // At most 4 * 65535 bytes a row and 65535 rows: far inside 64 bits.
        l.stride[p] = static_cast<uint64_t>(PlaneWidth(f, width, p)) * static_cast<uint64_t>(BytesPerPixel(f, p));
        l.bytes[p] = l.stride[p] * static_cast<uint64_t>(PlaneHeight(f, height, p));
        // Taken before the total grows, so each plane starts where the one before it ended.
        l.offset[p] = l.total;
        l.total += l.bytes[p];
    }
    return l;
}

// ---------------------------------------------------------------------------
// Cameras and their handles

struct CameraObject {
    std::mutex mutex;  // guards description (the camera guards itself)
    // Holds what the host gave, with the size, centre and radius filled in by hv_camera_create,
    // and follows each successful steering call.
    CameraDescription description;
    // Set before the handle is published and not replaced afterwards, so calls may use the pointer
    // without taking the mutex.
    std::unique_ptr<Camera> camera;
};

// Live cameras by handle. Handles are numbers never given twice, so a
// destroyed camera's handle stays unknown.
struct Registry {
    // Guards the map and the counter. It is held for a lookup, an insertion or a removal, not
    // while a camera is built, renders or is destroyed, and it is not held together with a
    // camera's own mutex.
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<CameraObject>> cameras;
    // Starting above 0 keeps the first handle from being null, which Need would refuse. Handles
    // run 0x10, 0x20, 0x30 and so on.
    uintptr_t next = 0x10;
};
Registry& Cameras() {
    static Registry* registry = new Registry;  // outlives every static destructor
    return *registry;
}

// The handle is a key to search for and is not dereferenced, so a stale one gives
// HV_ERROR_BAD_HANDLE instead of a read of freed memory. The caller gets a shared pointer and must
// keep it for the whole call: it holds the camera alive if another thread destroys the handle
// meanwhile.
std::shared_ptr<CameraObject> Lookup(hv_camera* handle) {
    Need(handle, "camera");
    Registry& r = Cameras();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.cameras.find(reinterpret_cast<uintptr_t>(handle));
    if (it == r.cameras.end()) Fail(HV_ERROR_BAD_HANDLE, "not a camera of this library (destroyed, or never made)");
    return it->second;
}

// Tiles count from 0, so a layout with four of them takes 0 to 3.
size_t TileIndex(const Camera& camera, int32_t tile) {
    if (tile < 0 || static_cast<size_t>(tile) >= camera.tileCount())
        Fail(HV_ERROR_INVALID_ARGUMENT, "no tile " + std::to_string(tile) + " (the layout has " +
                                            std::to_string(camera.tileCount()) + ")");
    return static_cast<size_t>(tile);
}

}  // namespace

extern "C" {

HV_API const char* HV_CALL hv_version(void) { return Version(); }

// The pointer leads into the calling thread's own string. It may go stale with that thread's next
// call that runs through Call, so a host that wants to keep the text should copy it. After a
// success the text is empty, not null.
HV_API const char* HV_CALL hv_last_error(void) { return lastError.message.c_str(); }

// Returns the recorded status, not one of its own, and leaves the record unchanged. A host can
// call once with a null buffer to learn the length, which excludes the terminator, and again with
// one byte more. For "camera is null", 14 bytes long, a capacity of 5 yields "came" and a
// terminator, and length still reports 14.
HV_API hv_status HV_CALL hv_last_error_copy(char* buffer, uint64_t capacity, uint64_t* length) {
    const std::string& m = lastError.message;
    if (length) *length = m.size();
    if (buffer && capacity > 0) {
        // The capacity is at least 1 here, so the subtraction cannot wrap. The smaller value is
        // picked in 64 bits before the cast, so a huge capacity is not cut down first.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity - 1, m.size()));
        std::memcpy(buffer, m.data(), n);
        buffer[n] = '\0';
    }
    return lastError.status;
}

HV_API hv_status HV_CALL hv_description_init(hv_description* description) {
    return Call([&] {
        Need(description, "description");
        // The host must set size even for a struct about to be overwritten, as it is the library's
        // evidence of how much room there is.
        CheckSize(description->size, HV_DESCRIPTION_SIZE, "hv_description");
        ToC(CameraDescription(), description);
    });
}

HV_API hv_status HV_CALL hv_description_check(const hv_description* description) {
    return Call([&] { CheckDescription(FromC(description)); });
}

// Makes the round trip from struct to description and back. The struct is written at the end, so
// an error from SetSteering leaves it unchanged.
HV_API hv_status HV_CALL hv_description_set_steering(hv_description* description, const char* name, double value) {
    return Call([&] {
        CameraDescription d = FromC(description);
        Need(name, "name");
        SetSteering(&d, name, value);
        ToC(d, description);
    });
}

HV_API hv_status HV_CALL hv_detect_circle(const hv_frame* frame, hv_circle* circle) {
    return Call([&] {
        const Frame f = FromC(frame, "frame");
        // Checked before the search, so a null result pointer fails without scanning the frame.
        Need(circle, "circle");
        const std::optional<Circle> found = DetectRoundedCircle(f);
        // Finding no circle has its own status, so a host can tell it from a bad frame. The circle
        // is left unwritten.
        if (!found) Fail(HV_ERROR_NOT_FOUND, "the frame shows no fisheye circle");
        *circle = ToC(*found);
    });
}

// Answers without making a camera. A null detected is allowed and means that no circle was seen;
// ResolveCircle then works from the description and the input size alone.
HV_API hv_status HV_CALL hv_output_size(const hv_description* description, int32_t input_width,
                                        int32_t input_height, const hv_circle* detected, int32_t* width,
                                        int32_t* height) {
    return Call([&] {
        const CameraDescription d = FromC(description);
        Need(width, "width");
        Need(height, "height");
        CheckInputSize(input_width, input_height);
        CheckDescription(d);
        std::optional<Circle> seen;
        if (detected) seen = FromC(*detected);
        const Circle circle = ResolveCircle(d, seen, input_width, input_height);
        const Size size = ResolveOutputSize(d, circle, input_width, input_height);
        *width = size.width;
        *height = size.height;
    });
}

HV_API hv_status HV_CALL hv_frame_bytes(int32_t format, int32_t width, int32_t height, uint64_t* bytes) {
    return Call([&] {
        Need(bytes, "bytes");
        *bytes = Packed(format, width, height).total;
    });
}

// Describes the host's buffer as a frame and allocates nothing, so data must outlive every use of
// the frame. A buffer larger than needed is accepted.
HV_API hv_status HV_CALL hv_frame_packed(int32_t format, int32_t width, int32_t height, uint8_t* data,
                                         uint64_t bytes, hv_frame* frame) {
    return Call([&] {
        Need(data, "data");
        Need(frame, "frame");
        CheckSize(frame->size, HV_FRAME_SIZE, "hv_frame");
        const PackedLayout l = Packed(format, width, height);
        if (bytes < l.total)
            Fail(HV_ERROR_FRAME, "a packed frame of " + std::to_string(width) + "x" + std::to_string(height) +
                                     " takes " + std::to_string(l.total) + " bytes, not " + std::to_string(bytes));
        hv_frame r;
        std::memset(&r, 0, sizeof r);
        r.size = HV_FRAME_SIZE;
        r.format = format;
        r.width = width;
        r.height = height;
        for (int p = 0; p < l.planes; ++p) {
            r.planes[p].data = data + l.offset[p];
            r.planes[p].stride = static_cast<int64_t>(l.stride[p]);
            // Each plane claims everything up to the end of the buffer, not just its own rows.
            // With 460800 bytes for 640x480 I420, the planes claim 460800, 153600 and 76800.
            r.planes[p].bytes = bytes - l.offset[p];
        }
        *frame = r;
    });
}

HV_API hv_status HV_CALL hv_frame_fill_black(const hv_frame* frame, int32_t color_range) {
    // The const covers the struct, not the pixels it points to. C++ does not fix which argument is
    // converted first, so with both wrong either error may be reported.
    return Call([&] { FillBlack(FromC(frame, "frame"), FromC(color_range, kRanges, "colour range")); });
}

// Checks everything, settles the circle, builds the camera and publishes the handle last. A
// failure on the way leaves the host's pointer unwritten and registers nothing.
HV_API hv_status HV_CALL hv_camera_create(const hv_description* description, int32_t format, int32_t input_width,
                                          int32_t input_height, const hv_frame* first_frame, hv_camera** camera) {
    return Call([&] {
        const CameraDescription d = FromC(description);
        Need(camera, "camera");
        const PixelFormat f = FromC(format, kFormats, "pixel format");
        CheckInputSize(input_width, input_height);
        CheckDescription(d);
        std::optional<Circle> detected;
        // Detection runs only if the description does not already give the circle. In that case
        // the first frame is not looked at, so even a mismatched one raises no error.
        if (first_frame && !CircleGiven(d)) {
            const Frame first = FromC(first_frame, "first frame");
            if (first.format != f || first.width != input_width || first.height != input_height)
                Fail(HV_ERROR_FRAME, "the first frame is not of the camera's format and input size");
            // An empty result is no failure here; ResolveCircle decides what to do without a
            // detected circle.
            detected = DetectRoundedCircle(first);
        }
        const Circle circle = ResolveCircle(d, detected, input_width, input_height);
        auto object = std::make_shared<CameraObject>();
        // The camera is built before the registry is locked, so calls on other cameras do not wait
        // for it.
        object->camera = std::make_unique<Camera>(ResolveConfig(d, circle, input_width, input_height, f));
        object->description = d;
        const CameraConfig& config = object->camera->config();
        // The resolved size, centre and radius are stored so that hv_camera_description can report
        // them and hv_camera_steer can supply them when the host leaves them out.
        object->description.size = Size{config.outputWidth, config.outputHeight};
        if (!object->description.centerX || !object->description.centerY) {
            object->description.centerX = circle.centerX;
            object->description.centerY = circle.centerY;
        }
        if (!object->description.radius) object->description.radius = circle.radius;
        Registry& r = Cameras();
        std::lock_guard<std::mutex> lock(r.mutex);
        const uintptr_t handle = r.next;
        // Advanced before the insertion, so if that throws the number is skipped and not handed
        // out later.
        r.next += 0x10;
        r.cameras.emplace(handle, std::move(object));
        *camera = reinterpret_cast<hv_camera*>(handle);
    });
}

HV_API hv_status HV_CALL hv_camera_destroy(hv_camera* camera) {
    return Call([&] {
        // Destroying null succeeds and does nothing, as with free. A handle already destroyed is
        // an error instead.
        if (!camera) return;
        // Declared outside the locked block so that, if this is the last reference, the camera's
        // destructor runs after the registry is released and does not hold up every other lookup.
        std::shared_ptr<CameraObject> object;
        {
            Registry& r = Cameras();
            std::lock_guard<std::mutex> lock(r.mutex);
            const auto it = r.cameras.find(reinterpret_cast<uintptr_t>(camera));
            if (it == r.cameras.end())
                Fail(HV_ERROR_BAD_HANDLE, "not a camera of this library (destroyed, or never made)");
            // Moved out before the erase, which would otherwise drop the registry's reference
            // while the lock is held.
            object = std::move(it->second);
            r.cameras.erase(it);
        }
        // The camera ends here, or with the last call still running on it.
    });
}

HV_API hv_status HV_CALL hv_camera_render(hv_camera* camera, const hv_frame* input, const hv_frame* output) {
    return Call([&] {
        // The description's mutex is not taken here, so a long render does not block calls that
        // read or change the description at this level.
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        const Frame in = FromC(input, "input");
        const Frame out = FromC(output, "output");
        object->camera->Render(in, out);
    });
}

HV_API hv_status HV_CALL hv_camera_steer(hv_camera* camera, const hv_description* description) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        CameraDescription d = FromC(description);
        // Held from the comparison to the store, so two steering calls cannot interleave and leave
        // a stored description that differs from what the camera was last given.
        std::lock_guard<std::mutex> lock(object->mutex);
        // What the host leaves out is what the camera resolved.
        const CameraDescription& now = object->description;
        // Filled in before SameCamera, so leaving these out does not count as asking for another
        // camera. Angles and ranges are not filled in: what the host leaves out there goes to the
        // camera as left out.
        if (!d.size) d.size = now.size;
        if (!d.centerX && !d.centerY) d.centerX = now.centerX, d.centerY = now.centerY;
        if (!d.radius) d.radius = now.radius;
        if (!SameCamera(now, d))
            Fail(HV_ERROR_INVALID_ARGUMENT,
                 "the description makes another camera (only angles, ranges and the orientation steer one): "
                 "create a new camera for it");
        object->camera->Steer(d);
        // Stored after Steer has returned, so a steering that throws leaves the previous
        // description in place.
        object->description = d;
    });
}

HV_API hv_status HV_CALL hv_camera_set_steering(hv_camera* camera, const char* name, double value) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(name, "name");
        std::lock_guard<std::mutex> lock(object->mutex);
        // Works on a copy of the current description, so the other values carry over and an
        // unknown name or refused value changes nothing.
        CameraDescription d = object->description;
        SetSteering(&d, name, value);
        object->camera->Steer(d);
        object->description = d;
    });
}

HV_API hv_status HV_CALL hv_camera_description(hv_camera* camera, hv_description* description) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(description, "description");
        CheckSize(description->size, HV_DESCRIPTION_SIZE, "hv_description");
        CameraDescription d;
        {
            // The lock covers the copy alone; resolving and converting work on the local
            // description.
            std::lock_guard<std::mutex> lock(object->mutex);
            d = object->description;
        }
        // A panorama's range as resolved (classic panoramas take none; a
        // double panorama's span is not one of its values).
        if ((d.layout == LayoutKind::kPanorama || d.layout == LayoutKind::kDoublePanorama) &&
            d.lens.model != LensModel::kClassic) {
            // Changes the copy and not the stored description, so reading a camera does not turn
            // ranges the host left open into given ones.
            const PanoramaRange range = ResolvePanoramaRange(d);
            d.start = range.start;
            if (d.layout == LayoutKind::kPanorama) d.span = range.span;
            d.low = range.low;
            d.high = range.high;
            d.projection = range.projection;
        }
        ToC(d, description);
    });
}

HV_API hv_status HV_CALL hv_camera_info_get(hv_camera* camera, hv_camera_info* info) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(info, "info");
        CheckSize(info->size, HV_CAMERA_INFO_SIZE, "hv_camera_info");
        const CameraConfig& c = object->camera->config();
        hv_camera_info r;
        std::memset(&r, 0, sizeof r);
        r.size = HV_CAMERA_INFO_SIZE;
        r.format = ToC(c.format, kFormats);
        r.input_width = c.inputWidth;
        r.input_height = c.inputHeight;
        r.output_width = c.outputWidth;
        r.output_height = c.outputHeight;
        r.tile_count = static_cast<int32_t>(object->camera->tileCount());
        // Asked of the camera and not read from the stored description, which holds the number the
        // host requested.
        r.threads = object->camera->threads();
        r.circle = ToC(c.circle);
        *info = r;
    });
}

HV_API hv_status HV_CALL hv_camera_tile(hv_camera* camera, int32_t tile, hv_tile* out) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(out, "tile");
        CheckSize(out->size, HV_TILE_SIZE, "hv_tile");
        const size_t index = TileIndex(*object->camera, tile);
        // A copy taken under the lock, so the fields below all belong to one steering state even
        // if another thread steers meanwhile.
        Tile t;
        {
            // config() is read under the description's lock, which every
            // steering call of this interface holds.
            std::lock_guard<std::mutex> lock(object->mutex);
            t = object->camera->config().tiles[index];
        }
        hv_tile r;
        std::memset(&r, 0, sizeof r);
        r.size = HV_TILE_SIZE;
        // The kind tells the host which fields apply. Both the view and the panorama values are
        // copied out whatever the kind.
        r.kind = t.kind == Tile::Kind::kView ? HV_TILE_VIEW : HV_TILE_PANORAMA;
        r.x = t.x;
        r.y = t.y;
        r.width = t.width;
        r.height = t.height;
        r.projection = ToC(t.panorama.projection, kProjections);
        r.pan = t.view.pan;
        r.tilt = t.view.tilt;
        r.fov = t.view.fov;
        r.start = t.panorama.start;
        r.span = t.panorama.span;
        r.low = t.panorama.low;
        r.high = t.panorama.high;
        *out = r;
    });
}

// A point without a source is an answer, not an error: the call returns HV_OK with found 0 and
// leaves x and y untouched, so a host must test found before using them.
HV_API hv_status HV_CALL hv_camera_source_point(hv_camera* camera, int32_t tile, double u, double v, double* x,
                                                double* y, int32_t* found) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(x, "x");
        Need(y, "y");
        Need(found, "found");
        const size_t index = TileIndex(*object->camera, tile);
        double px = 0, py = 0;
        const bool hit = object->camera->SourcePoint(index, u, v, &px, &py);
        if (hit) *x = px, *y = py;
        *found = hit ? 1 : 0;
    });
}

// Here found is a set of bits: 1 for a direction, 2 for a point in the input frame, so 3 means
// both and 0 neither. Unlike in the call above, x and y may be null when the host wants the
// direction alone.
HV_API hv_status HV_CALL hv_camera_pixel_direction(hv_camera* camera, int32_t tile, double u, double v,
                                                   hv_direction* direction, double* x, double* y, int32_t* found) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(direction, "direction");
        Need(found, "found");
        const size_t index = TileIndex(*object->camera, tile);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // PixelDirection's return value speaks for the point, not for the direction. Starting from
        // NaN lets the finite test below show whether a direction was filled in.
        Direction d{nan, nan, nan};
        double px = nan, py = nan;
        const bool point = object->camera->PixelDirection(index, u, v, &d, &px, &py);
        const bool hasDirection = std::isfinite(d.east) && std::isfinite(d.north) && std::isfinite(d.up);
        int32_t result = 0;
        if (hasDirection) {
            *direction = {d.east, d.north, d.up};
            result |= 1;
        }
        if (point) {
            if (x) *x = px;
            if (y) *y = py;
            result |= 2;
        }
        *found = result;
    });
}

// Goes the other way, from a direction in the world to a position in the given tile. A miss again
// leaves u and v as they were.
HV_API hv_status HV_CALL hv_camera_tile_point(hv_camera* camera, int32_t tile, const hv_direction* direction,
                                              double* u, double* v, int32_t* found) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(direction, "direction");
        Need(u, "u");
        Need(v, "v");
        Need(found, "found");
        const size_t index = TileIndex(*object->camera, tile);
        double pu = 0, pv = 0;
        const bool hit = object->camera->TilePoint(index, {direction->east, direction->north, direction->up}, &pu, &pv);
        if (hit) *u = pu, *v = pv;
        *found = hit ? 1 : 0;
    });
}

// The camera's lens, circle and pose as it renders now.
static FisheyeModel ModelOf(CameraObject& object) {
    // The lock keeps steering calls out while the parts are gathered, so the orientation is not
    // read half changed. The model is returned by value, and its callers compute without the lock.
    std::lock_guard<std::mutex> lock(object.mutex);
    const CameraConfig& c = object.camera->config();
    // The orientation is taken from the stored description, which steering updates; the lens,
    // circle and mount come from the camera's configuration.
    return FisheyeModel(c.lens, c.circle, c.mount, object.description.orientation);
}

// Works on the input image itself, so it takes no tile and does not depend on the layout. An image
// point for which Unproject finds no direction gives found 0 and an untouched direction.
HV_API hv_status HV_CALL hv_camera_fisheye_direction(hv_camera* camera, double x, double y,
                                                     hv_direction* direction, int32_t* found) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(direction, "direction");
        Need(found, "found");
        const FisheyeModel model = ModelOf(*object);
        Direction d;
        const bool hit = model.Unproject(x, y, &d);
        if (hit) *direction = {d.east, d.north, d.up};
        *found = hit ? 1 : 0;
    });
}

// The inverse of hv_camera_fisheye_direction, built on the same model, so the two agree as long as
// the camera is not steered between the calls.
HV_API hv_status HV_CALL hv_camera_fisheye_point(hv_camera* camera, const hv_direction* direction, double* x,
                                                 double* y, int32_t* found) {
    return Call([&] {
        const std::shared_ptr<CameraObject> object = Lookup(camera);
        Need(direction, "direction");
        Need(x, "x");
        Need(y, "y");
        Need(found, "found");
        const FisheyeModel model = ModelOf(*object);
        double px = 0, py = 0;
        const bool hit = model.Project({direction->east, direction->north, direction->up}, &px, &py);
        if (hit) *x = px, *y = py;
        *found = hit ? 1 : 0;
    });
}

}  // extern "C"
