// The cases of cases.json as the camera layer's descriptions: the one
// reading of the table that every front-end's test is held to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hemiview_camera.h"

namespace hvpolicy {

struct InputSpec {
    int width = 0;
    int height = 0;
    hemiview::Circle disc;  // where the input frame's bright disc lies
};

struct Case {
    std::string name;
    hemiview::PixelFormat format = hemiview::PixelFormat::kRGB;
    hemiview::CameraDescription description;
    // The description after the case's "steer" values, when it has some.
    std::optional<hemiview::CameraDescription> steered;
    // Black frames that come before the first frame (a fade-in).
    int fadeIn = 0;
};

InputSpec ParseInput(const nlohmann::json& input);
// Raises std::invalid_argument for a key the table does not define. A
// calibration file is named relative to `folder` (cases.json's).
Case ParseCase(const nlohmann::json& entry, const std::string& folder);

// The input frame in a format, tightly packed: a textured bright disc on
// black, the same picture in every format (YUV by BT.601 in limited range).
std::vector<uint8_t> InputFrame(const InputSpec& input, hemiview::PixelFormat format);

}  // namespace hvpolicy
