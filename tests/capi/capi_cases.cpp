// The table of layout cases (tests/policy/cases.json) as the C interface's
// structs: each case's keys written into an hv_description by their C names,
// as a C host would fill it. The result is a binary file that the C test,
// the Windows hosts and the .NET tests read (the struct has the same bytes on
// every platform):
//   "HVCASES1", int32 count, int32 input width, int32 input height, int32 0,
//   then per case: char name[64], int32 format, int32 fade-in frames,
//   int32 has-steer, int32 0, hv_description, hv_description steered.
//   hemiview_capi_cases CASES.json OUT.bin
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "hemiview_c.h"

using json = nlohmann::json;

namespace {

// Turns a name into its constant and throws for a name not in the map, so a misspelt case stops
// the run instead of being written with a wrong value. dump() keeps the JSON quotes, giving for
// example: unknown lens "fish". A value that is not a string throws from get().
int32_t Lookup(const std::map<std::string, int32_t>& names, const json& v, const char* what) {
    const auto it = names.find(v.get<std::string>());
    if (it == names.end()) throw std::invalid_argument(std::string("unknown ") + what + " " + v.dump());
    return it->second;
}

// The names are case-sensitive: "RGBx" and "RGBA" are different formats. Only main uses this map,
// because the format is stored beside the description and not in it.
const std::map<std::string, int32_t> kFormats = {
    {"GRAY8", HV_FORMAT_GRAY8}, {"RGB", HV_FORMAT_RGB},   {"BGR", HV_FORMAT_BGR},   {"RGBA", HV_FORMAT_RGBA},
    {"BGRA", HV_FORMAT_BGRA},   {"ARGB", HV_FORMAT_ARGB}, {"ABGR", HV_FORMAT_ABGR}, {"RGBx", HV_FORMAT_RGBX},
    {"BGRx", HV_FORMAT_BGRX},   {"xRGB", HV_FORMAT_XRGB}, {"xBGR", HV_FORMAT_XBGR}, {"I420", HV_FORMAT_I420},
    {"YV12", HV_FORMAT_YV12},   {"NV12", HV_FORMAT_NV12}, {"NV21", HV_FORMAT_NV21}};
const std::map<std::string, int32_t> kLayouts = {{"view", HV_LAYOUT_VIEW},
                                                 {"panorama", HV_LAYOUT_PANORAMA},
                                                 {"double-panorama", HV_LAYOUT_DOUBLE_PANORAMA},
                                                 {"quad", HV_LAYOUT_QUAD}};
const std::map<std::string, int32_t> kLenses = {
    {"equidistant", HV_LENS_EQUIDISTANT},     {"equisolid", HV_LENS_EQUISOLID},   {"orthographic", HV_LENS_ORTHOGRAPHIC},
    {"stereographic", HV_LENS_STEREOGRAPHIC}, {"polynomial", HV_LENS_POLYNOMIAL}, {"classic", HV_LENS_CLASSIC}};
const std::map<std::string, int32_t> kMounts = {
    {"ceiling", HV_MOUNT_CEILING}, {"floor", HV_MOUNT_FLOOR}, {"wall", HV_MOUNT_WALL}};
const std::map<std::string, int32_t> kInterpolations = {{"nearest", HV_INTERPOLATION_NEAREST},
                                                        {"bilinear", HV_INTERPOLATION_BILINEAR},
                                                        {"bicubic", HV_INTERPOLATION_BICUBIC},
                                                        {"lanczos", HV_INTERPOLATION_LANCZOS}};
const std::map<std::string, int32_t> kProjections = {{"equirectangular", HV_PROJECTION_EQUIRECTANGULAR},
                                                     {"cylindrical", HV_PROJECTION_CYLINDRICAL}};
// A case without a "range" key does not reach this map and keeps the value hv_description_init
// set. The same holds for the other maps used by Apply.
const std::map<std::string, int32_t> kRanges = {{"limited", HV_RANGE_LIMITED}, {"full", HV_RANGE_FULL}};

// Writes only the keys that are present, so d must already hold valid values. With steering true
// it accepts just the keys tested before the steering check and throws for the rest. A throw can
// leave d half filled; main then gives up the whole run.
void Apply(const json& values, hv_description* d, bool steering) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        // The order of this chain matters: a key that may steer has to stand above the steering
        // check, any other below it. Values such as start also set a bit in given, because 0 is a
        // real angle there and cannot mean "not set". The antialias key works in reverse, since
        // its flag says no: true clears the bit and false sets it. The last test lets through the
        // keys that main reads itself, so that other unknown keys throw.
        if (key == "pan") d->pan = v.get<double>();
        else if (key == "tilt") d->tilt = v.get<double>();
        else if (key == "fov") d->fov = v.get<double>();
        else if (key == "start") d->start = v.get<double>(), d->given |= HV_GIVEN_START;
        else if (key == "span") d->span = v.get<double>(), d->given |= HV_GIVEN_SPAN;
        else if (key == "low") d->low = v.get<double>(), d->given |= HV_GIVEN_LOW;
        else if (key == "high") d->high = v.get<double>(), d->given |= HV_GIVEN_HIGH;
        else if (key == "projection")
            d->projection = Lookup(kProjections, v, "projection"), d->given |= HV_GIVEN_PROJECTION;
        else if (key == "orientation")
            d->yaw = v.at(0).get<double>(), d->pitch = v.at(1).get<double>(), d->roll = v.at(2).get<double>();
        else if (steering) throw std::invalid_argument("\"" + key + "\" does not steer a camera");
        else if (key == "layout") d->layout = Lookup(kLayouts, v, "layout");
        else if (key == "size")
            d->width = v.at(0).get<int32_t>(), d->height = v.at(1).get<int32_t>(), d->given |= HV_GIVEN_SIZE;
        else if (key == "ptz") {
            // One bit stands for all three numbers, so they must be set together. at() throws when
            // the array is too short, before the bit is set; the other array keys are guarded in
            // the same way.
            d->ptz_pan = v.at(0).get<double>();
            d->ptz_tilt = v.at(1).get<double>();
            d->ptz_zoom = v.at(2).get<double>();
            d->given |= HV_GIVEN_PTZ;
        } else if (key == "lens") d->lens = Lookup(kLenses, v, "lens");
        else if (key == "lens_fov") d->lens_fov = v.get<double>();
        else if (key == "focal") d->focal = v.get<double>();
        else if (key == "k") for (int i = 0; i < 4; ++i) d->k[i] = v.at(i).get<double>();
        else if (key == "mount") d->mount = Lookup(kMounts, v, "mount");
        else if (key == "center")
            d->center_x = v.at(0).get<double>(), d->center_y = v.at(1).get<double>(), d->given |= HV_GIVEN_CENTER;
        else if (key == "radius") d->radius = v.get<double>(), d->given |= HV_GIVEN_RADIUS;
        else if (key == "interpolation") d->interpolation = Lookup(kInterpolations, v, "interpolation");
        else if (key == "range") d->color_range = Lookup(kRanges, v, "range");
        else if (key == "antialias") d->flags = v.get<bool>() ? d->flags & ~HV_FLAG_NO_ANTIALIAS : d->flags | HV_FLAG_NO_ANTIALIAS;
        else if (key == "compact_map") d->flags = v.get<bool>() ? d->flags | HV_FLAG_COMPACT_MAP : d->flags & ~HV_FLAG_COMPACT_MAP;
        else if (key != "name" && key != "format" && key != "steer" && key != "fade_in")
            throw std::invalid_argument("unknown key \"" + key + "\"");
    }
}

// Copies memory as it stands, padding and byte order included, so the reader must use the same
// struct layout. A failed write only marks the stream; main tests for that once, after the last
// case.
void Put(std::ofstream& out, const void* p, size_t n) { out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); }
void PutInt(std::ofstream& out, int32_t v) { Put(out, &v, sizeof v); }

}  // namespace

// Returns 2 for wrong arguments, 1 when anything throws, and 0 when the table has been written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CASES.json OUT.bin\n", argv[0]);
        return 2;
    }
    try {
        // Opening is not tested here: a file that cannot be opened makes json::parse throw, which
        // ends in the handler below.
        std::ifstream file(argv[1]);
        // Parsing comes before the output is opened, because opening empties an existing file. A
        // broken JSON file therefore leaves the old table in place.
        const json table = json::parse(file);
        std::ofstream out(argv[2], std::ios::binary);
        // Writes the eight letters without the string's closing zero. With the four integers
        // below, the header is 8 + 4 * 4 = 24 bytes, the offset at which capi_test.c starts
        // reading cases.
        Put(out, "HVCASES1", 8);
        // The C interface takes no calibration files: those cases are left out.
        std::vector<json> cases;
        // The cases are collected first because their count stands ahead of them in the file and
        // must include only those that are kept.
        for (const json& entry : table.at("cases")) {
            if (entry.contains("calibration"))
                std::printf("skipped %s: the C interface takes no calibration file\n",
                            entry.at("name").get<std::string>().c_str());
            else
                cases.push_back(entry);
        }
        PutInt(out, static_cast<int32_t>(cases.size()));
        PutInt(out, table.at("input").at("width").get<int32_t>());
        PutInt(out, table.at("input").at("height").get<int32_t>());
        // Fills the header up to 24 bytes, a multiple of 8, so the records start on an 8-byte
        // boundary.
        PutInt(out, 0);
        for (const json& entry : cases) {
            // Zeroed so that the bytes after the name are the same on each run and the reader
            // finds a terminated string.
            char name[64] = {0};
            const std::string n = entry.at("name").get<std::string>();
            // A name of 64 bytes would fill the array and leave no room for the closing zero, so
            // 63 is the longest accepted.
            if (n.size() >= sizeof name) throw std::invalid_argument("case name too long: " + n);
            std::memcpy(name, n.data(), n.size());
            hv_description d;
            // The size must be set before the call: hv_description_init compares it with the
            // struct it knows and refuses another size.
            d.size = HV_DESCRIPTION_SIZE;
            if (hv_description_init(&d) != HV_OK) throw std::runtime_error(hv_last_error());
            Apply(entry, &d, false);
            // Steering starts from the finished description, so a "steer" block names only what
            // changes. Without one, the plain copy is still written, which keeps all records the
            // same length.
            hv_description steered = d;
            if (entry.contains("steer")) Apply(entry.at("steer"), &steered, true);
            Put(out, name, sizeof name);
            // A case that names no format is RGB.
            PutInt(out, entry.contains("format") ? Lookup(kFormats, entry.at("format"), "format") : HV_FORMAT_RGB);
            PutInt(out, entry.value("fade_in", 0));
            PutInt(out, entry.contains("steer") ? 1 : 0);
            // Matches the reserved field of table_case in capi_test.c. The name and the four
            // integers make 64 + 16 = 80 bytes, so the description after them is aligned to 8.
            PutInt(out, 0);
            Put(out, &d, sizeof d);
            Put(out, &steered, sizeof steered);
        }
        // The stream's error state stays set once something has failed, so this one test covers a
        // failed open as well as writes that have failed by now.
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hemiview_capi_cases: %s\n", e.what());
        return 1;
    }
    return 0;
}
