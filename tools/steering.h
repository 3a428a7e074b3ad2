// Steering over time, as stream and the video files take it: --sweep turns
// the pan from frame to frame, --path FILE follows keyframes.
#ifndef HEMIVIEW_TOOLS_STEERING_H
#define HEMIVIEW_TOOLS_STEERING_H

#include <hemiview_camera.h>

#include <string>
#include <vector>

namespace hvtool {

// A keyframed path: at each key frame a pan, tilt and fov, in between the
// values interpolated linearly; before the first key its values, after the
// last the last's.
struct Key {
    long frame;
    hemiview::ViewAngles view;
};

// Reads a path file: one key per line, FRAME PAN TILT FOV (spaces or commas,
// '#' starts a comment), frames increasing; each key's angles are checked by
// the layer in the description they steer (UsageError naming the line).
std::vector<Key> ReadPath(const std::string& path, const hemiview::CameraDescription& description);

// The angles of the path at a frame.
hemiview::ViewAngles PathAt(const std::vector<Key>& keys, long frame);

// The description of each frame: base, its view from the path or turned by
// the sweep.
struct Steering {
    hemiview::CameraDescription base;
    double sweep = 0;
    std::vector<Key> keys;

    bool Moving() const {
        return (base.layout == hemiview::LayoutKind::kView || base.layout == hemiview::LayoutKind::kQuad) &&
               (!keys.empty() || sweep != 0) && !base.ptz;
    }
    hemiview::CameraDescription At(long frame) const;
};

class Arguments;
// --sweep DEG or --path FILE (not both, and neither with --ptz) of args.
Steering ParseSteering(const Arguments& args, const hemiview::CameraDescription& description);

}  // namespace hvtool

#endif
