/*
 * Turns the sweep and path options into a steering value once, then answers for any frame number
 * which camera description applies. ParseSteering fills the value and has ReadPath load the keys;
 * Steering::At later asks PathAt for the angles. Checks are made while reading, so PathAt relies
 * on at least one key and on strictly increasing frames without testing for them.
 */
#include "steering.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "args.h"
#include "image.h"

namespace hvtool {

// Each key's angles are checked by the layer, in the description they steer.
std::vector<Key> ReadPath(const std::string& path, const hemiview::CameraDescription& description) {
    std::ifstream file(path);
    if (!file) throw ToolError("cannot read " + path + ": " + ErrnoText(errno));
    std::vector<Key> keys;
    std::string line;
    // Skipped lines are counted too, so the number in an error is the line's place in the file.
    for (int number = 1; std::getline(file, line); ++number) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (fields.empty()) continue;
        const std::string where = "--path " + path + " line " + std::to_string(number);
        if (fields.size() != 4) throw UsageError(where + ": needs FRAME PAN TILT FOV");
        Key key;
        key.frame = ParseInteger(where + " frame", fields[0], 0, 2147483647);
        key.view.pan = ParseNumber(where + " pan", fields[1]);
        key.view.tilt = ParseNumber(where + " tilt", fields[2]);
        key.view.fov = ParseNumber(where + " fov", fields[3]);
        // The check runs on a copy, so it sees the key's angles together with the rest of the
        // description and leaves the caller's as it was.
        hemiview::CameraDescription steered = description;
        steered.view = key.view;
        try {
            hemiview::CheckDescription(steered);
        } catch (const std::invalid_argument& error) {
            throw UsageError(where + ": " + error.what());
        }
        // Equal frames are refused too: PathAt would divide by their difference, zero.
        if (!keys.empty() && key.frame <= keys.back().frame)
            throw UsageError(where + ": frame " + fields[0] + " does not come after frame " +
                             std::to_string(keys.back().frame));
        keys.push_back(key);
    }
    // An empty list means "no path" to Steering::At, which would fall back to the sweep.
    if (keys.empty()) throw UsageError("--path " + path + ": no keys (lines FRAME PAN TILT FOV)");
    return keys;
}

hemiview::ViewAngles PathAt(const std::vector<Key>& keys, long frame) {
    if (frame <= keys.front().frame) return keys.front().view;
    if (frame >= keys.back().frame) return keys.back().view;
    // Here the frame lies strictly between the first and last key, so the search stops inside the
    // list and b - 1 is valid.
    size_t b = 1;
    while (keys[b].frame < frame) ++b;
    const Key& from = keys[b - 1];
    const Key& to = keys[b];
    // With keys at frames 0 and 100 and pans 10 and 30, frame 25 gives t = 0.25 and pan 15.
    double t = static_cast<double>(frame - from.frame) / static_cast<double>(to.frame - from.frame);
    hemiview::ViewAngles view;
    view.pan = from.view.pan + (to.view.pan - from.view.pan) * t;
    view.tilt = from.view.tilt + (to.view.tilt - from.view.tilt) * t;
    view.fov = from.view.fov + (to.view.fov - from.view.fov) * t;
    return view;
}


hemiview::CameraDescription Steering::At(long frame) const {
    hemiview::CameraDescription d = base;
    if (!keys.empty()) {
        d.view = PathAt(keys, frame);
    } else {
        // Computed from the frame number, not added up, so frames can be asked for in any order:
        // pan 10 and sweep 0.5 give 55 at frame 90.
        d.view.pan = base.view.pan + sweep * static_cast<double>(frame);
    }
    return d;
}

Steering ParseSteering(const Arguments& args, const hemiview::CameraDescription& description) {
    Steering steering;
    steering.base = description;
    steering.sweep = args.Has("--sweep") ? ParseNumber("--sweep", args.Get("--sweep")) : 0.0;
    // At prefers the keys, so a sweep given as well would be silently ignored.
    if (args.Has("--sweep") && args.Has("--path")) throw UsageError("give --sweep or --path, not both");
    if (args.Has("--path") && description.ptz) throw UsageError("give --path or --ptz, not both");
    if (args.Has("--path")) steering.keys = ReadPath(args.Get("--path"), description);
    return steering;
}

}  // namespace hvtool
