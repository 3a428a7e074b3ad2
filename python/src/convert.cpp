#include "convert.h"

#include <cmath>

namespace hvpy {

namespace {

std::string TypeName(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

}  // namespace

double ToFinite(const py::handle& value, const char* name) {
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || value.is_none() ||
        !PyNumber_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be a number, not " + TypeName(value));
    }
    double number = PyFloat_AsDouble(value.ptr());
    // -1.0 is both a legal result and the error mark of PyFloat_AsDouble, so only a pending Python
    // error tells them apart. A complex number, for one, passes PyNumber_Check and fails here.
    if (number == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be a real number, not " + TypeName(value));
    }
    if (!std::isfinite(number)) {
        throw py::value_error(std::string(name) + " must be finite, not " + std::string(py::str(value)));
    }
    return number;
}

std::vector<double> ToDoubles(const py::handle& value, const char* name, size_t count) {
    // A string is a sequence too, so it has to be ruled out by itself.
    if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
        throw py::type_error(std::string(name) + " must be a sequence of " + std::to_string(count) +
                             " numbers, not " + TypeName(value));
    }
    py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    if (items.size() != count) {
        throw py::value_error(std::string(name) + " must have " + std::to_string(count) + " values, not " +
                              std::to_string(items.size()));
    }
    std::vector<double> numbers;
    for (size_t i = 0; i < count; ++i) numbers.push_back(ToFinite(items[i], name));
    return numbers;
}

std::pair<double, double> ToPair(const py::handle& value, const char* name) {
    std::vector<double> numbers = ToDoubles(value, name, 2);
    return {numbers[0], numbers[1]};
}

long long ToInteger(const py::handle& value, const char* name) {
    // bool is a subclass of int and would pass PyIndex_Check, so True is refused first; a float
    // has no __index__, so 2.0 is refused as well.
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer, not " + TypeName(value));
    }
    int overflow = 0;
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // Outside the range of long long the number is just -1, so the flag decides.
    if (overflow) throw py::value_error(std::string(name) + " is out of range");
    return number;
}

hemiview::Size ToSize(const py::handle& value, const char* name) {
    if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
        throw py::type_error(std::string(name) + " must be (width, height), not " + TypeName(value));
    }
    py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    if (items.size() != 2) {
        throw py::value_error(std::string(name) + " must be (width, height), not " + std::to_string(items.size()) +
                              " values");
    }
    long long width = ToInteger(items[0], name);
    long long height = ToInteger(items[1], name);
    // The cap of 1 << 30 (1073741824) keeps both values within int for the casts below.
    if (width < 1 || height < 1 || width > (1 << 30) || height > (1 << 30)) {
        throw py::value_error(std::string(name) + " " + std::to_string(width) + "x" + std::to_string(height) +
                              " is not a valid size (at least 1x1)");
    }
    return hemiview::Size{static_cast<int>(width), static_cast<int>(height)};
}

std::string ToName(const py::handle& value, const char* name) {
    if (!py::isinstance<py::str>(value)) {
        throw py::type_error(std::string(name) + " must be a string, not " + TypeName(value));
    }
    return py::cast<std::string>(value);
}

}  // namespace hvpy
