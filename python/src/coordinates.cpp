// Coordinates both ways between a Dewarper's tiles, the fisheye frame and
// world directions, and the tiles' source maps for other engines: numpy
// arrays of points handed to the camera layer (SourcePoint, PixelDirection,
// TilePoint, SourceMap, FisheyeModel), with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert.h"
#include "dewarper.h"

namespace hvpy {

namespace {

using hemiview::Camera;
using hemiview::Direction;

// Marks a point without an answer in the results below. NaN compares unequal even to itself, so
// the code tests for it with std::isfinite or std::isnan and not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Points = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An array-like of points with a last axis of `width` values: any real
// dtype, any leading shape. TypeError for another dtype, ValueError for
// another last axis.
Points ToPoints(const py::handle& value, const char* name, py::ssize_t width = 2) {
    // The dtype kind is checked first, then the last axis, and the cast to float64 comes last.
    // Callers rely on what this leaves them: at least one axis, a last axis of exactly `width`
    // values and contiguous memory, so that point i starts at element width * i of data(). A
    // single point of shape (2,) passes just as (N, 2) or (4, 5, 2) does, and (0, 2) passes as no
    // points at all.
    py::array array;
    try {
        array = py::array::ensure(value);
    } catch (const py::error_already_set&) {
        array = py::array();
    }
    if (!array) {
        throw py::type_error(std::string(name) + " must be an array of numbers, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    // The kinds let through are bool, signed, unsigned and floating point. Points is a forcecast
    // type, so without this test the cast at the end would accept complex values and drop their
    // imaginary parts.
    const char kind = array.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
        throw py::type_error(std::string(name) + " must hold real numbers, not " +
                             std::string(py::str(array.dtype())));
    }
    // The number of axes is tested first because a scalar has no last axis to look up.
    if (array.ndim() < 1 || array.shape(array.ndim() - 1) != width) {
        std::string shape = "(";
        for (py::ssize_t i = 0; i < array.ndim(); ++i) shape += (i ? ", " : "") + std::to_string(array.shape(i));
        // Writes the shape as Python prints a tuple: (5,) for one axis, (4, 3) for two and () for
        // a scalar.
        shape += array.ndim() == 1 ? ",)" : ")";
        throw py::value_error(std::string(name) + " must have shape (N, " + std::to_string(width) +
                              ") (or (..., " + std::to_string(width) + ")), not " + shape);
    }
    // Integers and float32 become float64 here, and a slice with gaps becomes contiguous. An array
    // already in that form is used without a copy, so the loops then read the caller's own memory.
    return Points::ensure(array);
}

// A new float64 array of the points' leading shape and a last axis of `width`.
py::array_t<double> Like(const Points& points, py::ssize_t width) {
    // Only the last axis changes: with width 3, a (4, 5, 2) input gives (4, 5, 3). The new memory
    // is not initialised, so the caller has to write each element, also for points without an
    // answer.
    std::vector<py::ssize_t> shape(points.shape(), points.shape() + points.ndim());
    shape.back() = width;
    return py::array_t<double>(shape);
}

// Dividing the total by the last axis counts the points of all leading axes together: (4, 5, 2)
// holds 40 values, so 20 points. ToPoints has already held the last axis to a nonzero width, so
// the divisor is not 0, and an empty (0, 2) array gives 0.
size_t Count(const Points& points) { return static_cast<size_t>(points.size() / points.shape(points.ndim() - 1)); }

// Negative indices do not count from the end as in a Python list: with 4 tiles, 0 to 3 pass while
// -1 and 4 raise ValueError. The sign is tested before the cast because a negative number would
// turn into a huge size_t.
size_t TileIndex(const py::handle& value, size_t count) {
    const long long tile = ToInteger(value, "tile");
    if (tile < 0 || static_cast<size_t>(tile) >= count) {
        throw py::value_error("tile must be an index from 0 to " + std::to_string(count - 1) + ", not " +
                              std::to_string(tile));
    }
    return static_cast<size_t>(tile);
}

// WithCamera hands back what its callback returns, here the count. Callers fetch it ahead of their
// own loop because TileIndex reads a Python object and may throw.
size_t TileCount(Dewarper& d) {
    return d.WithCamera([](const Camera& camera) { return camera.tileCount(); });
}

// Takes the lens, circle, mount and orientation from the camera's resolved configuration, not from
// the description, so a detected circle is included. Callers build the model inside their
// WithCamera callback, so it matches the camera they are using there.
hemiview::FisheyeModel ModelOf(const Camera& camera) {
    const hemiview::CameraConfig& c = camera.config();
    return hemiview::FisheyeModel(c.lens, c.circle, c.mount, c.orientation);
}

// The world directions of points of a tile (tile given) or of the fisheye
// frame (tile None), NaN where there is none.
py::array_t<double> DirectionsOf(Dewarper& d, const py::object& tile, const py::handle& xy) {
    // Work on Python objects, from reading the points to allocating the result, is done before
    // WithCamera; its callback touches only raw pointers and plain numbers. Keep this split when
    // changing the loop, as Python objects must not be used without the GIL.
    const Points points = ToPoints(xy, "xy");
    const bool fisheye = tile.is_none();
    // With tile None the index is a placeholder: the loop then asks the fisheye model and not a
    // tile.
    const size_t index = fisheye ? 0 : TileIndex(tile, TileCount(d));
    py::array_t<double> result = Like(points, 3);
    const double* in = points.data();
    double* out = result.mutable_data();
    const size_t n = Count(points);
    d.WithCamera([&](const Camera& camera) {
        const hemiview::FisheyeModel model = ModelOf(camera);
        for (size_t i = 0; i < n; ++i) {
            // Starts as NaN so that, if PixelDirection leaves it unwritten, the isfinite test
            // below reports the pixel as having no direction.
            Direction direction{kNaN, kNaN, kNaN};
            const double x = in[2 * i], y = in[2 * i + 1];
            bool found = false;
            // A NaN or infinite point skips the model and gets NaN in all three outputs, so the
            // NaN rows of fisheye_points can be passed in here without filtering.
            if (std::isfinite(x) && std::isfinite(y)) {
                if (fisheye) {
                    found = model.Unproject(x, y, &direction);
                } else {
                    // False also where only the lens misses the direction; it is set then.
                    camera.PixelDirection(index, x, y, &direction);
                    found = std::isfinite(direction.east);
                }
            }
            out[3 * i] = found ? direction.east : kNaN;
            out[3 * i + 1] = found ? direction.north : kNaN;
            out[3 * i + 2] = found ? direction.up : kNaN;
        }
        return 0;
    });
    return result;
}

const char* kFisheyePointsDoc = R"doc(fisheye_points(tile, xy) -> numpy.ndarray

The fisheye frame's points that pixels of a tile show: xy is an (N, 2) array
(or any (..., 2)) of the tile's own output coordinates (u, v) (pixel centres on
integers, (0, 0) the tile's top-left pixel; add nothing for the tile's place in
the output frame, see tiles); the result, of the same shape in float64, holds
the source points (x, y) in input pixels (luma pixels for YUV) that the render
samples there, NaN where the ray misses the lens. Points may lie outside the
input frame (where the render writes black). Classic lens: the whole source
pixel the processor takes for the tile pixel nearest (u, v).

Raises ValueError before the circle is known (not given and no frame rendered
yet), for a tile index out of range or an array whose last axis is not 2, and
TypeError for an array that does not hold real numbers.)doc";

const char* kTilePointsDoc = R"doc(tile_points(xy, tile=None) -> (tiles, uv)

Where the tiles show points of the fisheye frame: xy is an (N, 2) array (or
any (..., 2)) of input pixel coordinates (x, y). Returns tiles, an int64 array
of shape (N,) (the leading shape of xy) with the index of the first tile, in
the order of `tiles`, that shows the point, and uv, float64 (N, 2), the
point's output coordinates within that tile; -1 and NaN where no tile shows it
(outside the circle, or outside every tile). With tile given, only that tile is
asked (so a box can be carried to the other tiles of a quad). Round trips:
tile_points(fisheye_points(t, uv)) gives uv back (within 1e-6 pixels) where
the tile shows the point. Raises ValueError for the classic lens (its tiles
are the processor's, whose inverse the library does not give), before the
circle is known and for a bad array or tile.)doc";

const char* kDirectionsDoc = R"doc(directions(tile, xy) -> numpy.ndarray

World directions as unit vectors (east, north, up): of pixels of a tile (tile
an index, xy its output coordinates (u, v)), or, with tile None, of points of
the fisheye frame (xy in input pixels). xy is (N, 2) or any (..., 2); the
result has shape (N, 3), NaN where the point shows no direction (outside the
circle; a classic tile's pixel without a source).)doc";

const char* kAnglesDoc = R"doc(angles(tile, xy) -> numpy.ndarray

The compass angles of directions(tile, xy): shape (N, 2) of (pan, tilt) in
degrees, pan clockwise from north (0 <= pan < 360, 90 east), tilt the
elevation (0 the horizon, -90 straight down); NaN where there is no
direction. Straight up or down has pan 0.)doc";

const char* kMapDoc = R"doc(map(tile) -> numpy.ndarray

The tile's source map for another engine: a float32 array of shape
(height, width, 2) of the tile, m[v, u] = (x, y), the input pixel the render
samples for tile pixel (u, v) (luma pixels for YUV). cv2.remap takes it as
it is:

    m = d.map(0)
    view = cv2.remap(frame, m[..., 0], m[..., 1], cv2.INTER_LINEAR,
                     borderMode=cv2.BORDER_CONSTANT, borderValue=0)

Where the render repeats the frame's edge pixels the points are clamped to
their centres, and where it writes black (the ray misses the lens or lands
outside the frame) they are NaN, which cv2.remap samples as its constant
border (black by default). Bilinear weights differ (OpenCV's are in 1/32
pixel, hemiview's in 1/256), so values may differ by a level. The map is one
point per pixel: where the library antialiases (pixels whose footprint in the
fisheye frame spans more than about a source pixel average several samples)
the render is smoother than a remap. Classic lens:
the processor's whole source pixels (its nearest samples). ValueError before
the circle is known or for a tile index out of range.)doc";

const char* kGridDoc = R"doc(grid(tile) -> numpy.ndarray

map(tile) normalised for torch.nn.functional.grid_sample with
align_corners=True: float32 (height, width, 2) of (x / (W - 1) * 2 - 1,
y / (H - 1) * 2 - 1) for an input frame of W x H pixels, so -1 and 1 are the
centres of the frame's first and last pixels. Black pixels hold -4 (beyond
the frame by more than a pixel; torch's grid_sample turns NaN into NaN, not
black), which padding_mode='zeros' samples as 0:

    g = torch.from_numpy(d.grid(0))[None]               # (1, h, w, 2)
    x = torch.from_numpy(frame).permute(2, 0, 1)[None].float()
    view = F.grid_sample(x, g, mode='bilinear', padding_mode='zeros',
                         align_corners=True)

A frame one pixel wide or high has 0 on that axis.)doc";

const char* kTilesDoc = R"doc(The tiles of the output frame, in order, as (x, y, width, height): a tile's
output coordinates (u, v) are output pixel (x + u, y + v).)doc";

}  // namespace

// Adds the coordinate methods to the class that BindDewarper is registering. The point methods
// take interleaved pairs, element 2 * i and 2 * i + 1 for point i, and write their results in the
// same order, so row i of a result belongs to row i of the input.
void BindCoordinates(py::class_<Dewarper>& c) {
    c.def(
        "fisheye_points",
        [](Dewarper& d, const py::handle& tile, const py::handle& xy) {
            const Points points = ToPoints(xy, "xy");
            const size_t index = TileIndex(tile, TileCount(d));
            py::array_t<double> result = Like(points, 2);
            const double* in = points.data();
            double* out = result.mutable_data();
            const size_t n = Count(points);
            d.WithCamera([&](const Camera& camera) {
                for (size_t i = 0; i < n; ++i) {
                    double x = kNaN, y = kNaN;
                    const double u = in[2 * i], v = in[2 * i + 1];
                    // The && chain asks SourcePoint about finite points only. On failure both
                    // values are reset, so a point comes out as NaN in both places, whatever the
                    // call left in x and y.
                    if (!(std::isfinite(u) && std::isfinite(v) && camera.SourcePoint(index, u, v, &x, &y))) {
                        x = y = kNaN;
                    }
                    out[2 * i] = x;
                    out[2 * i + 1] = y;
                }
                return 0;
            });
            return result;
        },
        py::arg("tile"), py::arg("xy"), kFisheyePointsDoc);
    c.def(
        "tile_points",
        [](Dewarper& d, const py::handle& xy, const py::object& tile) {
            const Points points = ToPoints(xy, "xy");
            const size_t count = TileCount(d);
            // The tile argument becomes a half-open range for the search loop: with 4 tiles,
            // tile=2 searches from 2 up to but not including 3, and tile=None searches 0 to 3.
            const bool one = !tile.is_none();
            const size_t only = one ? TileIndex(tile, count) : 0;
            if (d.description().lens.model == hemiview::LensModel::kClassic) {
                throw py::value_error(
                    "tile_points needs a lens other than 'classic': the processor's tiles have no inverse");
            }
            // Leaves out the last axis, so (N, 2) gives N indices. For a single point of shape
            // (2,) the shape is empty, which makes a zero-dimensional array holding one index.
            std::vector<py::ssize_t> shape(points.shape(), points.shape() + points.ndim() - 1);
            py::array_t<int64_t> tiles(shape);
            py::array_t<double> uv = Like(points, 2);
            const double* in = points.data();
            int64_t* which = tiles.mutable_data();
            double* out = uv.mutable_data();
            const size_t n = Count(points);
            d.WithCamera([&](const Camera& camera) {
                const hemiview::FisheyeModel model = ModelOf(camera);
                for (size_t i = 0; i < n; ++i) {
                    // The "no tile" answer is written first, so both the continue below and a
                    // search that finds nothing leave -1 and NaN behind in the uninitialised
                    // arrays.
                    which[i] = -1;
                    out[2 * i] = out[2 * i + 1] = kNaN;
                    Direction direction;
                    const double x = in[2 * i], y = in[2 * i + 1];
                    if (!(std::isfinite(x) && std::isfinite(y) && model.Unproject(x, y, &direction))) continue;
                    // The break keeps the first match, so where tiles overlap the lowest index
                    // wins. The point is turned into a world direction once and that direction is
                    // tried on each tile in turn.
                    for (size_t t = one ? only : 0; t < (one ? only + 1 : count); ++t) {
                        double u, v;
                        if (camera.TilePoint(t, direction, &u, &v)) {
                            which[i] = static_cast<int64_t>(t);
                            out[2 * i] = u;
                            out[2 * i + 1] = v;
                            break;
                        }
                    }
                }
                return 0;
            });
            return py::make_tuple(tiles, uv);
        },
        py::arg("xy"), py::arg("tile") = py::none(), kTilePointsDoc);
    c.def(
        "directions", [](Dewarper& d, const py::object& tile, const py::handle& xy) { return DirectionsOf(d, tile, xy); },
        py::arg("tile"), py::arg("xy"), kDirectionsDoc);
    c.def(
        "angles",
        [](Dewarper& d, const py::object& tile, const py::handle& xy) {
            py::array_t<double> directions = DirectionsOf(d, tile, xy);
            std::vector<py::ssize_t> shape(directions.shape(), directions.shape() + directions.ndim());
            shape.back() = 2;
            py::array_t<double> result(shape);
            const double* in = directions.data();
            double* out = result.mutable_data();
            const size_t n = static_cast<size_t>(directions.size() / 3);
            {
                // This loop needs no camera, only the directions already computed, so it releases
                // the GIL itself. The block ends before the return, so the GIL is held again when
                // the result goes back to Python.
                py::gil_scoped_release release;
                for (size_t i = 0; i < n; ++i) {
                    const Direction direction{in[3 * i], in[3 * i + 1], in[3 * i + 2]};
                    double pan = kNaN, tilt = kNaN;
                    // Testing east is enough because DirectionsOf writes either a whole direction
                    // or NaN in all three places.
                    if (std::isfinite(direction.east)) hemiview::AnglesOf(direction, &pan, &tilt);
                    out[2 * i] = pan;
                    out[2 * i + 1] = tilt;
                }
            }
            return result;
        },
        py::arg("tile"), py::arg("xy"), kAnglesDoc);
    // Shared by map and grid, which differ only in the last step: grid rescales each point to the
    // range of grid_sample.
    auto sourceMap = [](Dewarper& d, const py::handle& tile, bool normalised) {
        const size_t index = TileIndex(tile, TileCount(d));
        // The tile is copied out because its size is needed to allocate the result, which has to
        // happen before the second WithCamera call.
        const hemiview::Tile t = d.WithCamera([&](const Camera& camera) { return camera.config().tiles[index]; });
        py::array_t<float> result({static_cast<py::ssize_t>(t.height), static_cast<py::ssize_t>(t.width),
                                   static_cast<py::ssize_t>(2)});
        float* out = result.mutable_data();
        const double w = d.width(), h = d.height();
        d.WithCamera([&](const Camera& camera) {
            // The cast comes before the multiplication so that the product is computed as size_t.
            const size_t n = static_cast<size_t>(t.width) * t.height;
            // SourceMap fills x and y as two separate buffers, while the result holds them as
            // pairs, so they go through temporaries and are interleaved below.
            std::vector<float> x(n), y(n);
            camera.SourceMap(index, x.data(), y.data());
            for (size_t i = 0; i < n; ++i) {
                float px = x[i], py = y[i];
                if (normalised) {
                    // The test comes before the scaling, so a black pixel becomes -4 even when the
                    // frame is one pixel wide or high. Only x is looked at, which relies on
                    // SourceMap marking such a pixel in x.
                    if (std::isnan(px)) {
                        px = py = -4.0f;
                    } else {
                        // For a frame 5 pixels wide, x = 0 gives -1, x = 1 gives 1 / 4 * 2 - 1 =
                        // -0.5 and x = 4 gives 1. A width of 1 would divide by zero, hence the
                        // fixed 0.
                        px = w > 1 ? static_cast<float>(px / (w - 1) * 2 - 1) : 0.0f;
                        py = h > 1 ? static_cast<float>(py / (h - 1) * 2 - 1) : 0.0f;
                    }
                }
                out[2 * i] = px;
                out[2 * i + 1] = py;
            }
            return 0;
        });
        return result;
    };
    // The lambda holds sourceMap by value because the binding outlives this function, where
    // sourceMap is a local.
    c.def(
        "map", [sourceMap](Dewarper& d, const py::handle& tile) { return sourceMap(d, tile, false); },
        py::arg("tile") = 0, kMapDoc);
    c.def(
        "grid", [sourceMap](Dewarper& d, const py::handle& tile) { return sourceMap(d, tile, true); },
        py::arg("tile") = 0, kGridDoc);
    c.def_property_readonly(
        "tiles",
        [](Dewarper& d) {
            // Copies the tiles out first and builds the Python list afterwards, outside the
            // callback.
            const std::vector<hemiview::Tile> tiles =
                d.WithCamera([](const Camera& camera) { return camera.config().tiles; });
            py::list result;
            for (const hemiview::Tile& t : tiles) result.append(py::make_tuple(t.x, t.y, t.width, t.height));
            return result;
        },
        kTilesDoc);
}

}  // namespace hvpy
