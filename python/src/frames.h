// numpy arrays and buffers seen as hemiview frames, without copies where the
// memory already has the layout the camera layer reads.
#ifndef HEMIVIEW_PYTHON_FRAMES_H
#define HEMIVIEW_PYTHON_FRAMES_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <hemiview_camera.h>

#include <vector>

namespace hvpy {

namespace py = pybind11;

// An input or output frame and the Python objects that hold its memory. While
// a BoundFrame lives, the arrays it refers to cannot be freed or resized, so
// the pointers in frame stay valid with the GIL released.
struct BoundFrame {
    hemiview::Frame frame;
    std::vector<py::array> arrays;  // what keeps the memory alive
    py::object result;              // what render returns (the out object, or a new array)
    bool copied = false;            // the input was copied once to get a readable layout
};

// Any numpy array, or an object of the buffer protocol (bytes, bytearray,
// memoryview, ...) seen as a numpy array without a copy. Raises TypeError for
// anything else and for a dtype other than uint8; name is the argument's name
// in messages.
py::array AsByteArray(const py::handle& object, const char* name);

// An input frame of the given format and size. Arrays whose rows are
// C-contiguous with a positive row stride are read in place; others are
// copied once (BoundFrame::copied says so).
BoundFrame BindInput(const py::handle& object, hemiview::PixelFormat format, int width, int height);

// An output frame: the given out object (written in place; shape, dtype and
// layout must fit, or it raises), or a new array when out is None.
BoundFrame BindOutput(const py::handle& out, hemiview::PixelFormat format, int width, int height);

// An image of rows x columns pixels of bytesPerPixel bytes, for the
// processor: (rows, columns, bytesPerPixel), (rows, columns) for one byte, or
// a flat buffer of the packed bytes. Only planes[0] of the frame is set.
BoundFrame BindImage(const py::handle& object, int rows, int columns, int bytesPerPixel, bool output);

// True when the bytes of two frames overlap anywhere.
bool FramesOverlap(const hemiview::Frame& a, const hemiview::Frame& b);

// The shape of the array render returns for a packed format: (H, W, C), or
// (H, W) for GRAY8.
std::vector<py::ssize_t> PackedShape(hemiview::PixelFormat format, int width, int height);

}  // namespace hvpy

#endif
