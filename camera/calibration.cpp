// Calibration files: what OpenCV's fisheye calibration saves through
// cv::FileStorage, YAML or JSON, read with yaml-cpp (JSON is YAML to it), and
// the calibration applied to a description of a camera.
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(HEMIVIEW_HAVE_YAML)
#include <yaml-cpp/yaml.h>
#endif

#include "camera/geometry.h"
#include "hemiview_camera.h"

namespace hemiview {
namespace {

#if defined(HEMIVIEW_HAVE_YAML)

// The numbers of a matrix as cv::FileStorage writes one (a map with rows,
// cols and data), or of a plain sequence.
std::vector<double> Numbers(const YAML::Node& node, const std::string& what, const std::string& name) {
    // A map is read through its data entry alone. Its rows and cols are ignored, so the callers
    // judge the shape by the count of values. A map without data ends in the error below.
    const YAML::Node data = node.IsMap() ? node["data"] : node;
    if (!data || !data.IsSequence()) throw std::invalid_argument(name + ": " + what + " is not a matrix of numbers");
    std::vector<double> values;
    // The list has to be flat: a nested one such as [[1, 0, 0], [0, 1, 0]] fails as<double>() on
    // its first element and is reported as not being numbers.
    for (const YAML::Node& v : data) {
        try {
            values.push_back(v.as<double>());
        } catch (const YAML::Exception&) {
            throw std::invalid_argument(name + ": " + what + " holds something other than numbers");
        }
    }
    return values;
}

// The first of the keys the file has.
YAML::Node Either(const YAML::Node& root, const char* a, const char* b) {
    // The first key wins when the file has both. With neither, the result tests false, which
    // ParseCalibration checks before it hands the node to Numbers.
    if (root[a]) return root[a];
    return root[b];
}

// The range test is negated so that NaN fails it too, and it precedes the cast, which therefore
// cannot overflow. 1920.0 gives 1920, while 1920.5 is refused.
int WholeNumber(double v, const std::string& what, const std::string& name) {
    if (!(v >= 1 && v <= kMaxInputSide) || v != std::floor(v))
        throw std::invalid_argument(name + ": " + what + " must be a whole number from 1 to " +
                                    std::to_string(kMaxInputSide));
    return static_cast<int>(v);
}

#endif

}  // namespace

Calibration ParseCalibration(const std::string& text, const std::string& name) {
#if defined(HEMIVIEW_HAVE_YAML)
    // cv::FileStorage starts YAML with "%YAML:1.0", a directive YAML 1.2
    // spells "%YAML 1.0"; the rest is plain YAML.
    std::string yaml = text;
    // The colon sits at index 5, so "%YAML:1.0" becomes "%YAML 1.0" with no characters moved. JSON
    // and YAML without the directive pass unchanged.
    if (yaml.rfind("%YAML:", 0) == 0) yaml[5] = ' ';
    YAML::Node root;
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::Exception& e) {
        throw std::invalid_argument(name + " is neither YAML nor JSON that can be read: " + e.msg);
    }
    // An empty text loads as a null node, which is no map, and ends here too.
    if (!root.IsMap()) throw std::invalid_argument(name + " holds no calibration (a map with K and D)");
    const YAML::Node k = Either(root, "K", "camera_matrix");
    const YAML::Node d = Either(root, "D", "distortion_coefficients");
    if (!k) throw std::invalid_argument(name + " has no camera matrix (K or camera_matrix)");
    if (!d) throw std::invalid_argument(name + " has no distortion coefficients (D or distortion_coefficients)");
    const std::vector<double> m = Numbers(k, "the camera matrix", name);
    const std::vector<double> c = Numbers(d, "the distortion coefficients", name);
    if (m.size() != 9) throw std::invalid_argument(name + ": the camera matrix must have 3 x 3 numbers");
    if (c.size() != 4)
        throw std::invalid_argument(name + ": a fisheye calibration has four distortion coefficients, not " +
                                    std::to_string(c.size()));
    Calibration cal;
    // The nine numbers run row by row: fx is 0, cx is 2, fy is 4 and cy is 5. The other entries,
    // the skew at 1 among them, are not used.
    cal.fx = m[0];
    cal.fy = m[4];
    cal.cx = m[2];
    cal.cy = m[5];
    for (int i = 0; i < 4; ++i) cal.k[i] = c[static_cast<size_t>(i)];
    // YAML can spell infinity and NaN as numbers (.inf, .nan), so reading a value as a double does
    // not prove it finite. Infinity would also pass the test for focal lengths above 0.
    for (double v : {cal.fx, cal.fy, cal.cx, cal.cy, cal.k[0], cal.k[1], cal.k[2], cal.k[3]})
        if (!std::isfinite(v)) throw std::invalid_argument(name + " holds a number that is not finite");
    if (!(cal.fx > 0 && cal.fy > 0)) throw std::invalid_argument(name + ": the focal lengths fx and fy must be above 0");
    // The width and height keys take precedence over image_size. A file with neither leaves the
    // size at Calibration's defaults.
    if (root["image_width"] || root["image_height"]) {
        if (!root["image_width"] || !root["image_height"])
            throw std::invalid_argument(name + " gives one of image_width and image_height, not both");
        // The handler is for as<double>() failing on text. WholeNumber's own invalid_argument
        // passes through with its more exact message.
        try {
            cal.imageWidth = WholeNumber(root["image_width"].as<double>(), "image_width", name);
            cal.imageHeight = WholeNumber(root["image_height"].as<double>(), "image_height", name);
        } catch (const YAML::Exception&) {
            throw std::invalid_argument(name + ": image_width and image_height must be numbers");
        }
    } else if (root["image_size"]) {
        const std::vector<double> size = Numbers(root["image_size"], "image_size", name);
        if (size.size() != 2) throw std::invalid_argument(name + ": image_size must be width and height");
        cal.imageWidth = WholeNumber(size[0], "the image width", name);
        cal.imageHeight = WholeNumber(size[1], "the image height", name);
    }
    return cal;
#else
    (void)text;
    throw std::invalid_argument(name + ": this build of hemiview reads no calibration files (it was built without "
                                       "yaml-cpp)");
#endif
}

Calibration ReadCalibration(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::invalid_argument("cannot read the calibration " + path);
    std::ostringstream text;
    // An empty file leaves the text empty, which ParseCalibration then refuses as holding no map.
    text << file.rdbuf();
    if (text.str().size() > (size_t{1} << 20))
        throw std::invalid_argument("the calibration " + path + " is larger than a calibration file (1 MiB)");
    return ParseCalibration(text.str(), path);
}

void ApplyCalibration(const Calibration& cal, int inputWidth, int inputHeight, CameraDescription* d) {
    if (inputWidth < 1 || inputHeight < 1)
        throw std::invalid_argument("a calibration applies to frames of at least 1x1 pixels");
    // A calibration made on frames of another size: the same factor in
    // both axes, pixel centres on integers in both images.
    double s = 1;
    if (cal.imageWidth > 0 && (cal.imageWidth != inputWidth || cal.imageHeight != inputHeight)) {
        const double sx = static_cast<double>(inputWidth) / cal.imageWidth;
        const double sy = static_cast<double>(inputHeight) / cal.imageHeight;
        // The tolerance is relative and covers rounding only. From 1920x1080, 1280x720 passes with
        // 2/3 in both axes, while 1280x960 gives 0.667 and 0.889 and is refused.
        if (std::fabs(sx - sy) > 1e-9 * std::max(sx, sy))
            throw std::invalid_argument("the calibration was made on " + std::to_string(cal.imageWidth) + "x" +
                                        std::to_string(cal.imageHeight) + " frames, which do not scale to " +
                                        std::to_string(inputWidth) + "x" + std::to_string(inputHeight) +
                                        " by one factor");
        s = sx;
    }
    d->lens.model = LensModel::kPolynomial;
    // The focal length is in pixels and scales with the frame. The aspect is a ratio, and the
    // coefficients of OpenCV's fisheye model act on angles, so neither scales.
    d->lens.focal = cal.fx * s;
    d->lens.aspect = cal.fy / cal.fx;
    d->lens.fov = 0;  // the rim is where r reaches the circle's radius
    for (int i = 0; i < 4; ++i) d->lens.k[i] = cal.k[i];
    // The centre is replaced as a pair: a description that gives just one coordinate gets both
    // from the calibration.
    if (!d->centerX || !d->centerY) {
        // The halves move the origin to the frame's corner for the scaling and back. With s = 2/3,
        // cx = 959.5 becomes 960 * 2/3 - 0.5 = 639.5, so the middle of a 1920 wide frame lands on
        // the middle of a 1280 wide one.
        d->centerX = (cal.cx + 0.5) * s - 0.5;
        d->centerY = (cal.cy + 0.5) * s - 0.5;
    }
    CheckLens(d->lens);
}

}  // namespace hemiview
