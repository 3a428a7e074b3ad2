// The names the front-ends spell the layer's choices with.
#include <cstring>
#include <stdexcept>
#include <string>

#include "hemiview_camera.h"

namespace hemiview {
namespace {

// The position of the matching name becomes the enum value, so a table must list its names in the
// order of the enumerators' values, from 0 without gaps: "bilinear" sits at index 1 and gives
// static_cast<Interpolation>(1). The comparison is exact, case included, so "rgb" does not match
// "RGB". N comes from the array itself, so a longer table needs no change here.
template <typename E, size_t N>
E Parse(const char* (&names)[N], const std::string& name, const char* what) {
    for (size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<E>(i);
    }
    // Reached only when no name matched. The list is built from the same table the search used, so
    // the message keeps up with it: "roof" as a mount gives unknown mount "roof" (choose ceiling,
    // floor, wall).
    std::string choices;
    for (size_t i = 0; i < N; ++i) choices += std::string(i ? ", " : "") + names[i];
    throw std::invalid_argument("unknown " + std::string(what) + " \"" + name + "\" (choose " + choices + ")");
}

// Case tells some entries apart, as in "RGBx" and "RGBA". Inserting or moving a name shifts the
// value of those after it, for parsing and printing alike.
const char* kFormatNames[] = {"GRAY8", "RGB",  "BGR",  "RGBA", "BGRA", "ARGB", "ABGR", "RGBx",
                              "BGRx",  "xRGB", "xBGR", "I420", "YV12", "NV12", "NV21"};
const char* kLensNames[] = {"equidistant", "equisolid", "orthographic", "stereographic", "polynomial", "classic"};
const char* kMountNames[] = {"ceiling", "floor", "wall"};
const char* kInterpolationNames[] = {"nearest", "bilinear", "bicubic", "lanczos"};
const char* kProjectionNames[] = {"equirectangular", "cylindrical"};
const char* kLayoutNames[] = {"view", "panorama", "double-panorama", "quad"};
const char* kRangeNames[] = {"limited", "full"};

// The reverse of Parse over the same tables. An index outside the table gives "unknown" instead of
// a read past its end: mounts end at index 2, so 3 gives "unknown", as does -1. Parse accepts that
// word for no table.
template <size_t N>
const char* NameOf(const char* (&names)[N], int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "unknown";
}

}  // namespace

const char* Name(PixelFormat v) { return NameOf(kFormatNames, static_cast<int>(v)); }
const char* Name(LensModel v) { return NameOf(kLensNames, static_cast<int>(v)); }
const char* Name(Mount v) { return NameOf(kMountNames, static_cast<int>(v)); }
const char* Name(Interpolation v) { return NameOf(kInterpolationNames, static_cast<int>(v)); }
const char* Name(Projection v) { return NameOf(kProjectionNames, static_cast<int>(v)); }
const char* Name(LayoutKind v) { return NameOf(kLayoutNames, static_cast<int>(v)); }
const char* Name(ColorRange v) { return NameOf(kRangeNames, static_cast<int>(v)); }

PixelFormat ParsePixelFormat(const std::string& n) { return Parse<PixelFormat>(kFormatNames, n, "pixel format"); }
LensModel ParseLensModel(const std::string& n) { return Parse<LensModel>(kLensNames, n, "lens"); }
Mount ParseMount(const std::string& n) { return Parse<Mount>(kMountNames, n, "mount"); }
Interpolation ParseInterpolation(const std::string& n) {
    return Parse<Interpolation>(kInterpolationNames, n, "interpolation");
}
Projection ParseProjection(const std::string& n) { return Parse<Projection>(kProjectionNames, n, "projection"); }
LayoutKind ParseLayoutKind(const std::string& n) { return Parse<LayoutKind>(kLayoutNames, n, "layout"); }
ColorRange ParseColorRange(const std::string& n) { return Parse<ColorRange>(kRangeNames, n, "colour range"); }

const char* Version() { return HEMIVIEW_VERSION; }

}  // namespace hemiview
