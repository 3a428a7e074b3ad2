// The shared table of layout cases (tests/policy/cases.json) through the
// tool, typed as a user types it: RGB cases with view, panorama and layout on
// a PNG, every case with stream on raw frames (its steered frame through
// --path keys, its fade-in through black frames first). Each output must be
// the library's own render of the case, byte for byte. Cases the tool cannot
// say (a format ffmpeg has no raw name for, steering beyond --path's angles)
// are skipped with the reason printed.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera_options.h"
#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using json = nlohmann::json;

// Holds the command-line tool to the camera library over a table of cases. Set-up runs a reference
// program that leaves input frames, expected outputs and results.json in the test's directory. The
// test then turns a case's keys into command words and options, runs the image command and the
// stream command, and compares the bytes that come out with the reference files. The expected
// pixel format and output size are read from results.json, not worked out here. Cases that cannot
// be typed are passed over, so counters at the end check that enough of them ran.
constexpr int kInputWidth = 640, kInputHeight = 480;

// Renders the references before the test body runs. A case's name links the two tables: table_
// holds what is asked for, results_ the format and size of the answer.
class PolicyTable : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        reference_ = Path("reference");
        // The shell drops the reference program's standard output but leaves its errors visible. A
        // fatal failure in SetUp makes googletest leave out the test body, which could compare
        // nothing without these files.
        const std::string command = std::string(HEMIVIEW_POLICY_REFERENCE) + " " + HEMIVIEW_POLICY_CASES + " " +
                                    reference_ + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream cases(HEMIVIEW_POLICY_CASES);
        // The JSON library throws on empty or malformed text, so a broken table ends the test as a
        // failure instead of giving a loop over no cases.
        table_ = json::parse(cases);
        std::ifstream results(reference_ + "/results.json");
        results_ = json::parse(results);
    }

    // Names used below: in.FORMAT.raw is the input frame, shared by the cases of one format;
    // NAME.out, NAME.black.out and NAME.steered.out are a case's expected frames.
    std::string Reference(const std::string& name) const { return ReadFile(reference_ + "/" + name); }

    std::string reference_;
    json table_, results_;
};

// JSON text of a number, which reads back as the same value: 30 gives "30", 22.5 gives "22.5". A
// JSON string would keep its quotes, so strings need their own way out.
std::string Text(const json& number) { return number.dump(); }

// The command and options a user gives for a case's values, or the reason
// the tool cannot say them.
struct Typed {
    std::vector<std::string> command;  // "view", "panorama", "layout quad", ...
    std::vector<std::string> options;
    // Empty when the case can be typed; otherwise the reason, and the other two members are not to
    // be used.
    std::string skip;
};

// Walks the keys of a case and adds the option for each, or sets skip. A key that is neither
// mapped nor listed as handled elsewhere also sets skip, so a key newly added to the table shows
// up in the printed output instead of being silently dropped from the command line.
Typed Type(const json& c) {
    Typed typed;
    const std::string layout = c.value("layout", "view");
    if (layout == "view" || layout == "panorama") {
        typed.command = {layout};
    } else if (layout == "quad" || layout == "double-panorama") {
        typed.command = {"layout", layout};
    } else {
        typed.skip = "layout " + layout;
    }
    // Each key of the table and the option that says it.
    const std::map<std::string, std::string> plain = {
        {"pan", "--pan"},     {"tilt", "--tilt"},     {"fov", "--fov"},       {"start", "--start"},
        {"span", "--span"},   {"lens", "--lens"},     {"lens_fov", "--lens-fov"}, {"focal", "--focal"},
        {"mount", "--mount"}, {"radius", "--radius"}, {"interpolation", "--interp"},
        {"projection", "--projection"},
    };
    // Joins an array with commas and no spaces, so that it stays one argument: [80, 60] gives
    // "80,60".
    auto list = [](const json& values) {
        std::string text;
        for (const json& v : values) text += (text.empty() ? "" : ",") + Text(v);
        return text;
    };
    // The JSON library keeps object keys sorted, so options come out in alphabetical order of the
    // keys, whatever their order in the table.
    for (auto it = c.begin(); it != c.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        auto found = plain.find(key);
        if (found != plain.end()) {
            typed.options.insert(typed.options.end(), {found->second, v.is_string() ? v.get<std::string>() : Text(v)});
        } else if (key == "size") {
            typed.options.insert(typed.options.end(), {"--size", Text(v[0]) + "x" + Text(v[1])});
        } else if (key == "center") {
            typed.options.insert(typed.options.end(), {"--center", list(v)});
        } else if (key == "k") {
            typed.options.insert(typed.options.end(), {"--k", list(v)});
        } else if (key == "ptz") {
            typed.options.insert(typed.options.end(), {"--ptz", list(v)});
        } else if (key == "antialias") {
            typed.options.insert(typed.options.end(), {"--antialias", v.get<bool>() ? "on" : "off"});
        } else if (key == "compact_map") {
            typed.options.insert(typed.options.end(), {"--compact-map", v.get<bool>() ? "on" : "off"});
        } else if (key == "orientation") {
            typed.options.insert(typed.options.end(), {"--orientation", list(v)});
        } else if (key == "calibration") {
            // Named relative to cases.json.
            const std::string cases = HEMIVIEW_POLICY_CASES;
            // Keeps the table's directory and replaces its file name: with the table at
            // a/b/cases.json, "cal.json" becomes "a/b/cal.json".
            typed.options.insert(typed.options.end(),
                                 {"--calibration", cases.substr(0, cases.rfind('/')) + "/" + v.get<std::string>()});
        } else if (key == "low" || key == "high") {
            if (!c.contains("low") || !c.contains("high")) typed.skip = "--elevation takes low and high together";
            // One option takes both limits, so "low" adds it and "high" adds nothing more: low 10
            // and high 80 give --elevation 10,80.
            if (key == "low") typed.options.insert(typed.options.end(), {"--elevation", list({c["low"], c["high"]})});
        } else if (key != "name" && key != "layout" && key != "format" && key != "range" && key != "steer" &&
                   key != "fade_in") {
            typed.skip = "no option for \"" + key + "\"";
        }
    }
    return typed;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A path key's angles: the case's, with the layer's defaults.
std::string Key(int frame, const json& values, const json& base) {
    // Looks an angle up in values, then in base, then in the defaults. For frame 1, values {pan:
    // 40} and base {pan: 10, tilt: -30} give the line "1 40 -30" followed by the default fov, so a
    // steered key changes just the angles it names.
    const hemiview::ViewAngles defaults;
    auto angle = [&](const char* name, double fallback) {
        if (values.contains(name)) return Text(values[name]);
        if (base.contains(name)) return Text(base[name]);
        return Text(json(fallback));
    };
    return std::to_string(frame) + " " + angle("pan", defaults.pan) + " " + angle("tilt", defaults.tilt) + " " +
           angle("fov", defaults.fov) + "\n";
}

TEST_F(PolicyTable, EveryCaseThroughTheToolIsTheLibrarysRender) {
    // Skips only print a line and do not fail, so these counts, checked against minimums after the
    // loop, are what stops a table of skipped cases from passing.
    int images = 0, streams = 0, steered = 0, faded = 0;
    for (const json& c : table_.at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        SCOPED_TRACE(name);
        const json& result = results_.at(name);
        const std::string formatName = result.at("format").get<std::string>();
        const hemiview::PixelFormat format = hemiview::ParsePixelFormat(formatName);
        const int width = result.at("width").get<int>(), height = result.at("height").get<int>();
        const Typed typed = Type(c);
        if (!typed.skip.empty()) {
            std::printf("skipped %s: %s\n", name.c_str(), typed.skip.c_str());
            continue;
        }
        const std::string input = Reference("in." + formatName + ".raw");
        // The reference program's frame size must agree with the constants above; otherwise the
        // PNG and the stream's --input-size would describe the bytes wrongly.
        ASSERT_EQ(input.size(), hemiview::PackedFrameBytes(format, kInputWidth, kInputHeight));

        // view, panorama, layout on a PNG: RGB and gray cases.
        if (format == hemiview::PixelFormat::kRGB || format == hemiview::PixelFormat::kGray8) {
            hvtool::Image image(kInputWidth, kInputHeight, hemiview::BytesPerPixel(format));
            image.pixels.assign(input.begin(), input.end());
            hvtool::WriteImageFile(Path("in.png"), image);
            RunResult run = RunHemiview(Join(Join(typed.command, {Path("in.png"), "-o", Path("out.png")}), typed.options));
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const hvtool::Image out = hvtool::ReadImageFile(Path("out.png"));
            ASSERT_EQ(out.width, width);
            ASSERT_EQ(out.height, height);
            // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two whole
            // images as text.
            EXPECT_TRUE(std::string(out.pixels.begin(), out.pixels.end()) == Reference(name + ".out"))
                << "the image command differs from the library";
            ++images;
        } else {
            std::printf("%s: not an image command's case (%s frames go through stream only)\n", name.c_str(),
                        formatName.c_str());
        }

        // stream on raw frames: black frames for a fade-in, the frame, and the
        // frame again after the steering values.
        const char* pixFmt = hvtool::RawFormatName(format);
        // A null name rules out the stream alone: the image command has already run for this case
        // if its format allowed it.
        if (!pixFmt) {
            std::printf("skipped stream of %s: ffmpeg has no raw name for %s\n", name.c_str(), formatName.c_str());
            continue;
        }
        const int fadeIn = c.value("fade_in", 0);
        std::string black(input.size(), '\0');
        const hemiview::ColorRange range = hemiview::ParseColorRange(c.value("range", "limited"));
        // Black is not zero bytes in every format: limited-range YUV has it at luma 16 and chroma
        // 128. The zeros above only size the buffer, and the fill needs the same range that
        // --color-range gives the tool.
        hemiview::FillBlack(hemiview::PackedFrame(format, kInputWidth, kInputHeight,
                                                  reinterpret_cast<uint8_t*>(&black[0]), black.size()),
                            range);
        std::string frames;
        for (int k = 0; k < fadeIn; ++k) frames += black;
        frames += input;
        std::vector<std::string> options =
            Join(Join({"stream"}, typed.command),
                 Join({"--input-size", "640x480", "--pix-fmt", pixFmt, "--color-range", hemiview::Name(range)},
                      typed.options));
        bool steering = c.contains("steer");
        if (steering) {
            const json& steer = c.at("steer");
            std::string other;
            for (auto it = steer.begin(); it != steer.end(); ++it)
                if (it.key() != "pan" && it.key() != "tilt" && it.key() != "fov") other = it.key();
            // A steering key other than the three angles drops the steered frame, not the case:
            // the stream still runs and its other frames are compared.
            steering = other.empty();
            if (!steering) {
                std::printf("%s: steered frame skipped: --path steers pan, tilt and fov, not \"%s\"\n",
                            name.c_str(), other.c_str());
            } else {
                // Keys on neighbouring frames make the change a jump with nothing interpolated
                // between. With fade_in 3 the scene is frame 3 and holds the case's own angles,
                // and frame 4 has the steered ones; the input is appended once more to supply that
                // frame.
                WriteFile(Path("path.txt"), Key(fadeIn, c, c) + Key(fadeIn + 1, steer, c));
                options.insert(options.end(), {"--path", Path("path.txt")});
                frames += input;
            }
        }
        WriteFile(Path("frames.raw"), frames);
        RunResult run = RunHemiview(options, Path("frames.raw"));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const size_t frame = hemiview::PackedFrameBytes(format, width, height);
        // The size is checked before the cuts below, which take frames by position: fade_in 3 with
        // steering must give 3 + 1 + 1 = 5 frames.
        ASSERT_EQ(run.out.size(), frame * static_cast<size_t>(fadeIn + 1 + (steering ? 1 : 0)));
        for (int k = 0; k < fadeIn; ++k)
            EXPECT_TRUE(run.out.substr(static_cast<size_t>(k) * frame, frame) == Reference(name + ".black.out"))
                << "black frame " << k << " differs from the layer's black";
        EXPECT_TRUE(run.out.substr(static_cast<size_t>(fadeIn) * frame, frame) == Reference(name + ".out"))
            << "the stream's frame differs from the library";
        if (steering)
            EXPECT_TRUE(run.out.substr(static_cast<size_t>(fadeIn + 1) * frame, frame) ==
                        Reference(name + ".steered.out"))
                << "the steered frame differs from the library";
        ++streams;
        steered += steering ? 1 : 0;
        faded += fadeIn > 0 ? 1 : 0;
    }
    std::printf("%d image commands, %d streams (%d steered, %d fading in) held to the library\n", images, streams,
                steered, faded);
    // The table reaches every route.
    EXPECT_GE(images, 20);
    EXPECT_GE(streams, 25);
    EXPECT_GE(steered, 4);
    EXPECT_GE(faded, 2);
}

}  // namespace
}  // namespace hvtest
