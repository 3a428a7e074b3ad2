// Python values turned into the numbers and names the camera layer takes,
// with TypeError for the wrong type and ValueError for a wrong value.
#ifndef HEMIVIEW_PYTHON_CONVERT_H
#define HEMIVIEW_PYTHON_CONVERT_H

#include <pybind11/pybind11.h>

#include <hemiview_camera.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hvpy {

namespace py = pybind11;

// A real number (int, float, numpy scalar); NaN and infinities raise ValueError.
double ToFinite(const py::handle& value, const char* name);
// A sequence of exactly count finite numbers.
std::vector<double> ToDoubles(const py::handle& value, const char* name, size_t count);
std::pair<double, double> ToPair(const py::handle& value, const char* name);
// (width, height), both integers of at least 1.
hemiview::Size ToSize(const py::handle& value, const char* name);
// A whole number (int or numpy integer).
long long ToInteger(const py::handle& value, const char* name);
std::string ToName(const py::handle& value, const char* name);

// Runs f with the GIL released and the object's lock held. The lock is taken
// only without the GIL, so a thread waiting for it never blocks one that
// holds it and needs the GIL back.
template <typename F>
auto Locked(std::mutex& mutex, F f) -> decltype(f()) {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex);
    return f();
}

}  // namespace hvpy

#endif
