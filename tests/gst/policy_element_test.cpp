// The table of layout cases (tests/policy/cases.json) through hemiviewdewarp
// as a user sets it up: each value of a case as the property a user would set
// (names and values as gst-launch-1.0 takes them), the format, the size and
// the colour range in the caps, the input frame pushed through a GstHarness.
// Every output must be the library's own render of the case byte for byte
// (hemiview_policy_reference wrote them): the first frame, the frame after
// the case's steering values were set while playing, and for a fade-in the
// black frames before the circle shows.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <hemiview_camera.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "policy/policy_case.h"

namespace hv = hemiview;
using json = nlohmann::json;

namespace {

// A file of the reference folder; a missing or empty one fails the test.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The iterators copy the stream byte for byte, and binary mode keeps line-end bytes as they
    // are. A file that can't be opened yields an empty vector, not an exception.
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(bytes.empty()) << path << " is missing or empty";
    return bytes;
}

// g_ascii_dtostr writes a point as the decimal separator in any locale and enough digits to read
// the same double back. A rounded or localised number could move the view slightly and break the
// byte comparison.
std::string Number(const json& v) {
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_dtostr(text, sizeof text, v.get<double>());
    return text;
}

// The properties a user sets for the values of a case (or of its "steer");
// false with a reason for a value the element has no property for.
bool Properties(const json& values, std::vector<std::pair<std::string, std::string>>* out, std::string* why) {
    // A json object iterates in sorted key order, so properties are set alphabetically and not in
    // the order of the file. On a false return, out already holds the values of the keys before
    // the refused one, so the caller must drop it.
    for (auto it = values.begin(); it != values.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        auto set = [&](const char* name, const std::string& value) { out->emplace_back(name, value); };
        if (key == "pan" || key == "tilt" || key == "fov" || key == "start" || key == "span" || key == "focal" ||
            key == "radius")
            set(key.c_str(), Number(v));
        else if (key == "low") set("elevation-low", Number(v));
        else if (key == "high") set("elevation-high", Number(v));
        else if (key == "lens_fov") set("lens-fov", Number(v));
        else if (key == "calibration") {
            // The file name in a case is relative to the folder of the table: with
            // /t/policy/cases.json, a calibration of a.json becomes /t/policy/a.json.
            const std::string cases = HEMIVIEW_POLICY_CASES;
            set("calibration", cases.substr(0, cases.rfind('/')) + "/" + v.get<std::string>());
        }
        else if (key == "antialias") set("antialias", v.get<bool>() ? "true" : "false");
        else if (key == "compact_map") set("compact-map", v.get<bool>() ? "true" : "false");
        else if (key == "orientation") {
            set("orientation-yaw", Number(v.at(0)));
            set("orientation-pitch", Number(v.at(1)));
            set("orientation-roll", Number(v.at(2)));
        }
        else if (key == "layout" || key == "lens" || key == "mount" || key == "interpolation" || key == "projection")
            set(key.c_str(), v.get<std::string>());
        else if (key == "k")
            set("k", "<" + Number(v.at(0)) + "," + Number(v.at(1)) + "," + Number(v.at(2)) + "," + Number(v.at(3)) + ">");
        else if (key == "center") {
            set("center-x", Number(v.at(0)));
            set("center-y", Number(v.at(1)));
        } else if (key == "ptz") {
            *why = "the element has no property for the processor's raw pan, tilt and zoom (ptz)";
            return false;
        } else if (key != "name" && key != "format" && key != "size" && key != "range" && key != "steer" &&
                   key != "fade_in") {
            *why = "no property for \"" + key + "\"";
            // Name, format, size, range, steer and fade_in pass without a property, because the
            // test turns them into caps, extra frames or a second call. A new key in the table
            // ends up here until it gets a branch, and its case is then skipped.
            return false;
        }
    }
    return true;
}

// A packed frame in a buffer of GStreamer's layout for its caps.
GstBuffer* BufferOf(const GstVideoInfo& info, const std::vector<uint8_t>& packed) {
    const hv::PixelFormat f = hv::ParsePixelFormat(GST_VIDEO_INFO_NAME(&info));
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    // The frame's planes point into packed. The cast only satisfies the writable pointer type, as
    // the loop below reads from src.
    const hv::Frame src = hv::PackedFrame(f, w, h, const_cast<uint8_t*>(packed.data()), packed.size());
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (int p = 0; p < hv::PlaneCount(f); ++p) {
        // Only the visible bytes of a row are copied, since the two strides can differ. A 24-bit
        // RGB row of 5 pixels has 15 bytes, while GStreamer's default stride for it is 16.
        const size_t row = size_t(hv::PlaneWidth(f, w, p)) * hv::BytesPerPixel(f, p);
        for (int y = 0; y < hv::PlaneHeight(f, h, p); ++y)
            memcpy(map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, p) + gsize(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, p),
                   src.planes[p].data + y * src.planes[p].stride, row);
    }
    gst_buffer_unmap(buffer, &map);
    // The caller owns the returned reference and must drop it.
    return buffer;
}

// The visible bytes of an output buffer, tightly packed.
std::vector<uint8_t> Packed(GstBuffer* buffer, const GstVideoInfo& info) {
    const hv::PixelFormat f = hv::ParsePixelFormat(GST_VIDEO_INFO_NAME(&info));
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    std::vector<uint8_t> out(hv::PackedFrameBytes(f, w, h));
    const hv::Frame dst = hv::PackedFrame(f, w, h, out.data(), out.size());
    GstVideoFrame vf;
    // Mapping as a video frame honours strides and offsets the element may have attached to the
    // buffer, so the copy reads them from vf and not from info. If mapping fails, the empty result
    // can't match a reference that holds bytes.
    if (!gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) return {};
    for (int p = 0; p < hv::PlaneCount(f); ++p)
        for (int y = 0; y < hv::PlaneHeight(f, h, p); ++y)
            memcpy(dst.planes[p].data + y * dst.planes[p].stride,
                   static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p),
                   size_t(hv::PlaneWidth(f, w, p)) * hv::BytesPerPixel(f, p));
    gst_video_frame_unmap(&vf);
    return out;
}

// One element in its own harness, made anew for each case so that steering and fade-in state can't
// leak into the next one. The harness has no pipeline to supply a bus, so the constructor attaches
// one for Messages to read.
struct PolicyRun {
    GstHarness* h = gst_harness_new("hemiviewdewarp");
    GstBus* bus = gst_bus_new();
    PolicyRun() { gst_element_set_bus(h->element, bus); }
    ~PolicyRun() {
        gst_harness_teardown(h);
        // The element holds its own reference to the bus; this drops the one from gst_bus_new.
        gst_object_unref(bus);
    }
    void Set(const std::vector<std::pair<std::string, std::string>>& properties) {
        for (const auto& [name, value] : properties)
            gst_util_set_object_arg(G_OBJECT(h->element), name.c_str(), value.c_str());
    }
    // Pushes a frame; the output's packed bytes and its caps' info.
    std::vector<uint8_t> Render(GstBuffer* frame, GstVideoInfo* info) {
        // The push takes over a reference, so an extra one is handed in. The caller keeps its own
        // and can push the same frame again, as the fade-in and the steering do.
        EXPECT_EQ(gst_harness_push(h, gst_buffer_ref(frame)), GST_FLOW_OK);
        // This doesn't wait: if the push queued no output, the result is an empty vector.
        GstBuffer* out = gst_harness_try_pull(h);
        if (!out) return {};
        // The caps are read after the push because they are what the element negotiated, with the
        // output size and format that Packed needs.
        GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
        gst_video_info_from_caps(info, caps);
        gst_caps_unref(caps);
        std::vector<uint8_t> bytes = Packed(out, *info);
        gst_buffer_unref(out);
        return bytes;
    }
    std::string Messages() {
        std::string all;
        // The pop doesn't wait, and it discards messages of other types on the way. The loop
        // empties the bus, so a second call reports only what came later.
        while (GstMessage* m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
            GError* error = nullptr;
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) gst_message_parse_error(m, &error, nullptr);
            else gst_message_parse_warning(m, &error, nullptr);
            all += std::string(GST_MESSAGE_TYPE_NAME(m)) + ": " + error->message + "\n";
            g_error_free(error);
            gst_message_unref(m);
        }
        return all;
    }
};

TEST(HemiviewDewarpPolicy, EveryCaseOfTheTableWritesTheLibrarysBytes) {
    gst_init(nullptr, nullptr);
    std::ifstream file(HEMIVIEW_POLICY_CASES);
    const json table = json::parse(file);
    const std::string reference = HEMIVIEW_POLICY_REFERENCE;
    std::ifstream resultsFile(reference + "/results.json");
    ASSERT_TRUE(resultsFile.good()) << "no " << reference << "/results.json: hemiview_policy_reference writes it";
    const json results = json::parse(resultsFile);
    const hvpolicy::InputSpec input = hvpolicy::ParseInput(table.at("input"));
    int ran = 0, skipped = 0;
    for (const json& entry : table.at("cases")) {
        const std::string cases = HEMIVIEW_POLICY_CASES;
        const std::string folder = cases.substr(0, cases.rfind('/'));
        const hvpolicy::Case c = hvpolicy::ParseCase(entry, folder);
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> properties, steering;
        std::string why;
        // The steering values are checked before anything is rendered, so a case whose steer holds
        // ptz is skipped as a whole, its first frame included.
        if (!Properties(entry, &properties, &why) ||
            (entry.contains("steer") && !Properties(entry.at("steer"), &steering, &why))) {
            std::printf("  skipped %s: %s\n", c.name.c_str(), why.c_str());
            ++skipped;
            continue;
        }
        const std::string format = hv::Name(c.format);
        std::string caps = "video/x-raw,format=" + format + ",width=" + std::to_string(input.width) +
                           ",height=" + std::to_string(input.height) + ",framerate=30/1";
        // The range of YUV frames is the caps' colorimetry (BT.601, 0-255 or 16-235).
        if (c.description.range == hv::ColorRange::kFull) caps += ",colorimetry=1:4:0:0";
        // The info comes from the same caps string that the harness gets, so BufferOf lays the
        // frame out just as the element is told to expect it.
        GstVideoInfo inInfo;
        GstCaps* inCaps = gst_caps_from_string(caps.c_str());
        ASSERT_TRUE(gst_video_info_from_caps(&inInfo, inCaps));
        gst_caps_unref(inCaps);

        PolicyRun run;
        // Properties and the wanted output size go in before the input caps, so they are in place
        // when the element negotiates.
        run.Set(properties);
        // The size limits what the harness accepts downstream: [640, 360] asks for 640 wide and
        // 360 high. Without it the element chooses, and the result is checked against
        // results.json.
        if (entry.contains("size"))
            gst_harness_set_sink_caps_str(run.h, ("video/x-raw,width=" + std::to_string(entry["size"][0].get<int>()) +
                                                  ",height=" + std::to_string(entry["size"][1].get<int>()))
                                                     .c_str());
        gst_harness_set_src_caps_str(run.h, caps.c_str());

        GstVideoInfo outInfo;
        if (c.fadeIn > 0) {
            // The input is black too, filled for the case's colour range, since black has
            // different byte values in full and limited range. These frames must go first, as the
            // element counts its fade-in from the start.
            std::vector<uint8_t> black(hv::PackedFrameBytes(c.format, input.width, input.height));
            hv::FillBlack(hv::PackedFrame(c.format, input.width, input.height, black.data(), black.size()),
                          c.description.range);
            GstBuffer* dark = BufferOf(inInfo, black);
            const std::vector<uint8_t> expected = ReadFile(reference + "/" + c.name + ".black.out");
            for (int i = 0; i < c.fadeIn; ++i) EXPECT_TRUE(run.Render(dark, &outInfo) == expected) << "black frame " << i;
            gst_buffer_unref(dark);
        }
        GstBuffer* frame = BufferOf(inInfo, ReadFile(reference + "/in." + format + ".raw"));
        const std::vector<uint8_t> first = run.Render(frame, &outInfo);
        // Size and format are compared apart from the pixels, so a negotiation difference is
        // reported as such and not just as unequal bytes.
        EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&outInfo), results.at(c.name).at("width").get<int>());
        EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&outInfo), results.at(c.name).at("height").get<int>());
        EXPECT_STREQ(GST_VIDEO_INFO_NAME(&outInfo), results.at(c.name).at("format").get<std::string>().c_str());
        // Comparing inside EXPECT_TRUE keeps gtest from printing the contents of two whole frames
        // on a mismatch.
        EXPECT_TRUE(first == ReadFile(reference + "/" + c.name + ".out")) << "the first frame";
        if (c.steered) {
            // The same element gets the same frame again, so a change in the output comes from the
            // new property values.
            run.Set(steering);
            EXPECT_TRUE(run.Render(frame, &outInfo) == ReadFile(reference + "/" + c.name + ".steered.out"))
                << "the frame after steering";
        }
        gst_buffer_unref(frame);
        EXPECT_EQ(run.Messages(), "");
        ++ran;
    }
    std::printf("  %d cases through the element, %d skipped\n", ran, skipped);
    // A table whose cases were all skipped would otherwise pass without testing anything.
    EXPECT_GT(ran, 0);
}

}  // namespace
