/*
 * Turns numpy arrays and buffer objects into the plain pointers, strides and sizes of a hemiview
 * frame, and refuses what does not fit. Input and output share one path: AsByteArray settles type
 * and dtype, the shape is matched against the format, and the strides decide whether the memory
 * can be used where it lies. Input with an unsuitable layout is replaced by a C-contiguous copy,
 * while output raises, since pixels written to a copy would not reach the caller's array. The
 * arrays whose pointers were taken are kept in the BoundFrame, so it has to outlive the use of its
 * frame.
 */
#include "frames.h"

#include <sstream>
#include <string>

namespace hvpy {

namespace {

// Writes the shape as Python prints a tuple, so a flat array reads (1382400,) with the comma and
// an image reads (720, 1280, 3).
std::string ShapeText(const py::array& array) {
    std::ostringstream text;
    text << "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i) {
        if (i) text << ", ";
        text << array.shape(i);
    }
    if (array.ndim() == 1) text << ",";
    text << ")";
    return text.str();
}

// The layout of one plane: rows of rowBytes bytes, rows apart.
struct PlaneLayout {
    int rows = 0;
    // 64 bits wide, so that rows * rowBytes is computed in 64 bits as well and does not wrap an
    // int for a large frame.
    int64_t rowBytes = 0;
};

// The plane layouts a frame of this format and size has.
std::vector<PlaneLayout> Layouts(hemiview::PixelFormat format, int width, int height) {
    // A 1280x720 I420 frame gives three layouts: 720 rows of 1280 bytes, then twice 360 rows of
    // 640. NV12 gives two, the second with 360 rows of 1280 bytes because U and V alternate in it.
    std::vector<PlaneLayout> layouts;
    for (int p = 0; p < hemiview::PlaneCount(format); ++p) {
        PlaneLayout layout;
        layout.rows = hemiview::PlaneHeight(format, height, p);
        layout.rowBytes = static_cast<int64_t>(hemiview::PlaneWidth(format, width, p)) *
                          hemiview::BytesPerPixel(format, p);
        layouts.push_back(layout);
    }
    return layouts;
}

// Whether array has the shape of one plane: (rows, rowBytes), (rows, columns,
// bytesPerPixel), or for one-byte samples (rows, columns) and (rows, columns, 1).
bool ShapeFits(const py::array& array, int rows, int columns, int bytesPerPixel) {
    // The 2-D form counts bytes along its second axis: 360 rows of 640 two-byte pixels are (360,
    // 1280). With one byte per pixel this is plain (rows, columns).
    if (array.ndim() == 2) {
        return array.shape(0) == rows && array.shape(1) == static_cast<py::ssize_t>(columns) * bytesPerPixel;
    }
    if (array.ndim() == 3) {
        return array.shape(0) == rows && array.shape(1) == columns && array.shape(2) == bytesPerPixel;
    }
    return false;
}

// Whether a plane-shaped array can be read or written in place: the bytes of
// each row one after another (the last axes C-contiguous) and rows a positive
// stride apart that does not make them overlap. Axes of extent 1 have no
// stride that matters.
bool RowsInPlace(const py::array& array) {
    const py::ssize_t ndim = array.ndim();
    py::ssize_t expected = 1;  // the stride a C-contiguous row needs on the axis
    // Goes from the last axis back to axis 1, multiplying up the stride the next axis must have. A
    // 1280-pixel slice of a 1920-pixel-wide RGB image has strides (5760, 3, 1): 1 and 3 match,
    // expected ends at 3840, and 5760 is enough for the rows. With img[..., ::-1] the last stride
    // is -1 and the first comparison fails.
    for (py::ssize_t axis = ndim - 1; axis >= 1; --axis) {
        if (array.shape(axis) != 1 && array.strides(axis) != expected) return false;
        expected *= array.shape(axis);
    }
    if (array.shape(0) > 1 && array.strides(0) < expected) return false;  // negative, zero or overlapping rows
    return true;
}

// Bytes from one row's start to the next. With a single row numpy's stride can be any number,
// since no second row is reached through it, so the packed row length is used instead.
int64_t RowStride(const py::array& array) {
    int64_t rowBytes = 1;
    for (py::ssize_t axis = 1; axis < array.ndim(); ++axis) rowBytes *= array.shape(axis);
    return array.shape(0) > 1 ? static_cast<int64_t>(array.strides(0)) : rowBytes;
}

// Expects an array that has passed ShapeFits and RowsInPlace. The const_cast is there because
// Plane holds a writable pointer for both directions; Bind and BindImage check writeability for
// output arrays alone, so the planes of an input frame must only be read.
hemiview::Plane PlaneOf(const py::array& array, int rows, int64_t rowBytes) {
    hemiview::Plane plane;
    plane.data = static_cast<uint8_t*>(const_cast<void*>(array.data()));
    plane.stride = RowStride(array);
    // The span ends with the last row's pixels and leaves out the gap after them, which may lie
    // beyond the array's memory. For 720 rows of 3840 bytes at a stride of 5760 it is 719 * 5760 +
    // 3840 = 4145280 bytes.
    plane.size = rows > 0 ? static_cast<size_t>((rows - 1) * plane.stride + rowBytes) : 0;
    return plane;
}

// Stricter than RowsInPlace, as the first axis counts too: a row-padded slice fails here but
// passes there.
bool IsCContiguous(const py::array& array) {
    return (array.flags() & py::array::c_style) != 0;
}

// ensure hands back an array that is already C-contiguous uint8 without copying it, so callers
// come here only after a layout test has failed.
py::array ContiguousCopy(const py::array& array) {
    return py::array_t<uint8_t, py::array::c_style>::ensure(array);
}

std::string ExpectedPlaneText(int rows, int columns, int bytesPerPixel) {
    std::ostringstream text;
    if (bytesPerPixel == 1) {
        text << "(" << rows << ", " << columns << ")";
    } else {
        text << "(" << rows << ", " << columns << ", " << bytesPerPixel << ")";
    }
    return text.str();
}

std::string FrameText(hemiview::PixelFormat format, int width, int height) {
    return std::string(hemiview::Name(format)) + " " + std::to_string(width) + "x" + std::to_string(height);
}

// Binds a frame in either direction. Input copies what cannot be read in
// place; output raises instead.
BoundFrame Bind(const py::handle& object, hemiview::PixelFormat format, int width, int height, bool output) {
    const char* name = output ? "out" : "frame";
    BoundFrame bound;
    bound.frame.format = format;
    bound.frame.width = width;
    bound.frame.height = height;
    const std::vector<PlaneLayout> layouts = Layouts(format, width, height);
    const size_t packedBytes = hemiview::PackedFrameBytes(format, width, height);
    const bool planar = layouts.size() > 1;

    // Runs before the shape tests, so a read-only out is reported as such whatever its shape. A
    // bytes object given as out ends here too, as numpy marks an array over it read-only.
    auto checkWritable = [&](const py::array& array) {
        if (output && !array.writeable()) throw py::value_error(std::string(name) + " is read-only");
    };

    // A tuple or list given for a packed format skips this branch and gets a TypeError from
    // AsByteArray.
    if (planar && (py::isinstance<py::tuple>(object) || py::isinstance<py::list>(object))) {
        py::sequence planes = py::reinterpret_borrow<py::sequence>(object);
        if (planes.size() != layouts.size()) {
            throw py::value_error(std::string(name) + " has " + std::to_string(planes.size()) + " planes; " +
                                  hemiview::Name(format) + " has " + std::to_string(layouts.size()));
        }
        for (size_t p = 0; p < layouts.size(); ++p) {
            py::array array = AsByteArray(planes[p], name);
            checkWritable(array);
            const int columns = hemiview::PlaneWidth(format, width, static_cast<int>(p));
            const int bpp = hemiview::BytesPerPixel(format, static_cast<int>(p));
            const bool flat = array.ndim() == 1 && array.shape(0) == layouts[p].rows * layouts[p].rowBytes;
            if (!flat && !ShapeFits(array, layouts[p].rows, columns, bpp)) {
                throw py::value_error(std::string(name) + " plane " + std::to_string(p) + " has shape " +
                                      ShapeText(array) + "; the " + FrameText(format, width, height) +
                                      " frame needs " + ExpectedPlaneText(layouts[p].rows, columns, bpp));
            }
            // A flat plane needs the full contiguity test because RowsInPlace does not require a
            // stride of one on the first axis: it would let flat[::2] through, and the skipped
            // bytes would be read as pixels.
            if (flat ? !IsCContiguous(array) : !RowsInPlace(array)) {
                if (output) {
                    throw py::value_error(std::string(name) + " plane " + std::to_string(p) +
                                          " must have C-contiguous rows with a positive row stride");
                }
                // From here on array names the copy, so the pointer taken below and the reference
                // kept in arrays both belong to it and not to the caller's object.
                array = ContiguousCopy(array);
                bound.copied = true;
            }
            if (flat) {
                hemiview::Plane plane;
                plane.data = static_cast<uint8_t*>(const_cast<void*>(array.data()));
                plane.stride = layouts[p].rowBytes;
                plane.size = static_cast<size_t>(array.nbytes());
                bound.frame.planes[p] = plane;
            } else {
                bound.frame.planes[p] = PlaneOf(array, layouts[p].rows, layouts[p].rowBytes);
            }
            bound.arrays.push_back(array);
        }
        // The caller's own object goes back, not the arrays made from it, so that render can
        // return the very tuple or list it was given.
        bound.result = py::reinterpret_borrow<py::object>(object);
        return bound;
    }

    py::array array = AsByteArray(object, name);
    checkWritable(array);
    const int bpp = hemiview::BytesPerPixel(format, 0);
    // (H, W, C), or (H, W) and (H, W, 1) for one byte per pixel.
    const bool imageShaped = !planar && (array.ndim() == 3 || bpp == 1) && ShapeFits(array, height, width, bpp);
    // ShapeFits alone would also take (720, 3840) for a 1280x720 RGB image. The ndim condition
    // above rules that out, and the other branch refuses it as well, because it wants packed
    // formats flat.
    if (imageShaped) {
        if (!RowsInPlace(array)) {
            if (output) throw py::value_error("out must have C-contiguous rows with a positive row stride");
            array = ContiguousCopy(array);
            bound.copied = true;
        }
        bound.frame.planes[0] = PlaneOf(array, layouts[0].rows, layouts[0].rowBytes);
    } else {
        // One buffer holding the whole frame tightly packed: flat, or any
        // shape of the right size (OpenCV keeps I420 as (H * 3 / 2, W)).
        const bool sizeFits = static_cast<size_t>(array.nbytes()) == packedBytes;
        // Planar formats go by the byte count alone: 1280x720 I420 has 1382400 bytes, so
        // (1382400,) and (1080, 1280) both pass. A packed format must be flat here, otherwise a
        // transposed image of the same byte count would be read as scrambled rows.
        if (!sizeFits || (!planar && array.ndim() != 1)) {
            std::string expected;
            if (planar) {
                expected = "a buffer of " + std::to_string(packedBytes) + " bytes or a tuple of " +
                           std::to_string(layouts.size()) + " planes";
            } else {
                expected = ExpectedPlaneText(height, width, bpp) + " or a flat buffer of " +
                           std::to_string(packedBytes) + " bytes";
            }
            throw py::value_error(std::string(name) + " has shape " + ShapeText(array) + " (" +
                                  std::to_string(array.nbytes()) + " bytes); the " +
                                  FrameText(format, width, height) + " frame needs " + expected);
        }
        // PackedFrame gets one pointer and a length, which cannot describe gaps between rows, so a
        // row-padded array is copied or refused here although the image and plane branches take it
        // in place.
        if (!IsCContiguous(array)) {
            if (output) throw py::value_error("out must be C-contiguous");
            array = ContiguousCopy(array);
            bound.copied = true;
        }
        bound.frame = hemiview::PackedFrame(format, width, height,
                                            static_cast<uint8_t*>(const_cast<void*>(array.data())),
                                            static_cast<size_t>(array.nbytes()));
    }
    bound.arrays.push_back(array);
    bound.result = py::reinterpret_borrow<py::object>(object);
    return bound;
}

}  // namespace

// Applies the packed-image rules of Bind with a bare pixel size instead of a format. Unlike
// BindOutput it does not allocate: None as object ends in AsByteArray's TypeError, so a caller
// that wants a new output array has to create it first.
BoundFrame BindImage(const py::handle& object, int rows, int columns, int bytesPerPixel, bool output) {
    const char* name = output ? "out" : "frame";
    BoundFrame bound;
    py::array array = AsByteArray(object, name);
    if (output && !array.writeable()) throw py::value_error("out is read-only");
    const int64_t rowBytes = static_cast<int64_t>(columns) * bytesPerPixel;
    const bool imageShaped = (array.ndim() == 3 || bytesPerPixel == 1) && ShapeFits(array, rows, columns, bytesPerPixel);
    const bool flat = array.ndim() == 1 && array.shape(0) == rows * rowBytes;
    if (!imageShaped && !flat) {
        throw py::value_error(std::string(name) + " has shape " + ShapeText(array) + "; expected " +
                              ExpectedPlaneText(rows, columns, bytesPerPixel) + " or a flat buffer of " +
                              std::to_string(rows * rowBytes) + " bytes");
    }
    // As in Bind, the flat form needs the stricter test, since RowsInPlace would accept a stepped
    // 1-D array.
    if (flat ? !IsCContiguous(array) : !RowsInPlace(array)) {
        if (output) throw py::value_error("out must have C-contiguous rows with a positive row stride");
        array = ContiguousCopy(array);
        bound.copied = true;
    }
    if (flat) {
        bound.frame.planes[0].data = static_cast<uint8_t*>(const_cast<void*>(array.data()));
        bound.frame.planes[0].stride = rowBytes;
        bound.frame.planes[0].size = static_cast<size_t>(array.nbytes());
    } else {
        bound.frame.planes[0] = PlaneOf(array, rows, rowBytes);
    }
    bound.arrays.push_back(array);
    bound.result = py::reinterpret_borrow<py::object>(object);
    return bound;
}

// Returns a new reference to the same memory and does not convert elements, so pointers taken from
// the result reach the caller's own bytes.
py::array AsByteArray(const py::handle& object, const char* name) {
    py::object array;
    if (py::isinstance<py::array>(object)) {
        array = py::reinterpret_borrow<py::object>(object);
    } else if (PyObject_CheckBuffer(object.ptr())) {
        // bytes, bytearray, memoryview, ...: numpy reads a memoryview of them
        // in place, with the buffer's own item type.
        array = py::array::ensure(py::memoryview(py::reinterpret_borrow<py::object>(object)));
        if (!array) throw py::error_already_set();
    } else {
        throw py::type_error(std::string(name) + " must be a numpy array or a buffer of bytes, not " +
                             std::string(py::str(py::type::handle_of(object).attr("__name__"))));
    }
    py::array result = py::reinterpret_borrow<py::array>(array);
    // Compares dtype objects by identity, which works because numpy keeps a single object for its
    // built-in uint8. A bool or int8 array is refused rather than cast, though its items are one
    // byte too.
    if (!result.dtype().is(py::dtype::of<uint8_t>())) {
        throw py::type_error(std::string(name) + " must have dtype uint8, not " +
                             std::string(py::str(result.dtype())));
    }
    return result;
}

BoundFrame BindInput(const py::handle& object, hemiview::PixelFormat format, int width, int height) {
    return Bind(object, format, width, height, false);
}

// A new array goes through Bind like a given one, so its pointer, its kept reference and the
// returned result are set in one place. Packed formats get an image shape, planar ones a flat
// array of the packed bytes.
BoundFrame BindOutput(const py::handle& out, hemiview::PixelFormat format, int width, int height) {
    if (!out.is_none()) return Bind(out, format, width, height, true);
    py::array array;
    if (hemiview::PlaneCount(format) == 1) {
        array = py::array_t<uint8_t>(PackedShape(format, width, height));
    } else {
        array = py::array_t<uint8_t>(static_cast<py::ssize_t>(hemiview::PackedFrameBytes(format, width, height)));
    }
    return Bind(array, format, width, height, true);
}

bool FramesOverlap(const hemiview::Frame& a, const hemiview::Frame& b) {
    for (const hemiview::Plane& p : a.planes) {
        // Planes without data or size are unused entries of the frame and have no bytes to
        // compare.
        if (!p.data || !p.size) continue;
        for (const hemiview::Plane& q : b.planes) {
            if (!q.data || !q.size) continue;
            // Both ranges are half-open, so planes that merely touch, one ending where the other
            // begins, do not count. The ranges are whole spans, with the gaps between padded rows
            // included.
            if (p.data < q.data + q.size && q.data < p.data + p.size) return true;
        }
    }
    return false;
}

// Meant for formats with one plane, as it looks at plane 0 alone. One byte per pixel drops the
// channel axis: (720, 1280) instead of (720, 1280, 1).
std::vector<py::ssize_t> PackedShape(hemiview::PixelFormat format, int width, int height) {
    const int bpp = hemiview::BytesPerPixel(format, 0);
    if (bpp == 1) return {height, width};
    return {height, width, bpp};
}

}  // namespace hvpy
