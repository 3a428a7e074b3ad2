// The library's own answer to every case of cases.json: the input frame in
// each pixel format the cases use, and for each case the output frames the
// camera layer renders for it (resolved by the layer from a description),
// written as raw files for the front-ends' tests to compare with.
//
//   hemiview_policy_reference CASES.json OUT_DIR
//
// writes OUT_DIR/in.FORMAT.raw (the input, tightly packed), and for each case
// OUT_DIR/NAME.out (the first frame's output), OUT_DIR/NAME.steered.out (the
// next frame after the case's "steer" values, when it has them),
// OUT_DIR/NAME.black.out (the output of a black frame, for cases with
// "fade_in": the layer's black) and OUT_DIR/results.json with each case's
// output size.
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "policy/policy_case.h"

using namespace hemiview;
using json = nlohmann::json;

namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CASES.json OUT_DIR\n", argv[0]);
        return 2;
    }
    try {
        std::ifstream file(argv[1]);
        const json table = json::parse(file);
        const std::string dir = argv[2];
        const std::string cases = argv[1];
        const std::string folder = cases.find('/') == std::string::npos ? "." : cases.substr(0, cases.rfind('/'));
        std::filesystem::create_directories(dir);
        const hvpolicy::InputSpec input = hvpolicy::ParseInput(table.at("input"));
        json results = json::object();
        std::vector<std::string> written;
        for (const json& entry : table.at("cases")) {
            const hvpolicy::Case c = hvpolicy::ParseCase(entry, folder);
            const std::string formatName = Name(c.format);
            std::vector<uint8_t> in = hvpolicy::InputFrame(input, c.format);
            bool seen = false;
            for (const std::string& w : written) seen = seen || w == formatName;
            if (!seen) {
                WriteFile(dir + "/in." + formatName + ".raw", in);
                written.push_back(formatName);
            }
            const Frame inFrame = PackedFrame(c.format, input.width, input.height, in.data(), in.size());
            const Circle circle = ResolveCircle(c.description, DetectRoundedCircle(inFrame), input.width, input.height);
            Camera camera(ResolveConfig(c.description, circle, input.width, input.height, c.format));
            const int w = camera.config().outputWidth, h = camera.config().outputHeight;
            std::vector<uint8_t> out(PackedFrameBytes(c.format, w, h), 0x5a);
            const Frame outFrame = PackedFrame(c.format, w, h, out.data(), out.size());
            FillBlack(outFrame, c.description.range);
            if (c.fadeIn > 0) WriteFile(dir + "/" + c.name + ".black.out", out);
            camera.Render(inFrame, outFrame);
            WriteFile(dir + "/" + c.name + ".out", out);
            if (c.steered) {
                camera.Steer(*c.steered);
                camera.Render(inFrame, outFrame);
                WriteFile(dir + "/" + c.name + ".steered.out", out);
            }
            results[c.name] = {{"width", w}, {"height", h}, {"format", formatName},
                               {"circle", {circle.centerX, circle.centerY, circle.radius}}};
        }
        std::ofstream(dir + "/results.json") << results.dump(2) << "\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hemiview_policy_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
