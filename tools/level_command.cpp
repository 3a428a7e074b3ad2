// hemiview level IN: the pitch and roll that level the camera, measured from
// the vertical lines in its picture (hemiview::EstimateLevel).
#include "level_command.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "args.h"
#include "camera_options.h"
#include "image_io.h"
#include "render.h"

namespace hvtool {

namespace {

// The lens, mount and circle options of the camera table: what the estimate
// needs (not the orientation it measures, nor sampling and threads).
OptionGroup LevelLensOptions() {
    return CameraOptionGroup({"--lens", "--lens-fov", "--focal", "--k", "--mount", "--center", "--radius"},
                             LensOptionGroup().title);
}

CommandSpec MakeLevel() {
    CommandSpec c;
    c.name = "level";
    c.synopsis = "level IN [--json]";
    c.summary = "measure the camera's pitch and roll from the picture's vertical lines";
    c.usage = {"hemiview level IN [lens, mount and circle options] [--json]"};
    // The result line quoted in this text is the one RunLevel prints without --json; the two have
    // to change together.
    c.about = "Measures how the camera of the PNG or JPEG image IN leans: the vertical lines of the scene (a wall "
              "camera's verticals, the wall edges, door frames and corners a ceiling camera sees) all point to the "
              "vertical, which gives the pitch and roll that level the camera. Prints one line, ready for the other "
              "commands:\n"
              "\n"
              "  pitch P roll R (N lines): --orientation YAW,P,R\n"
              "\n"
              "Yaw is not measured (vertical lines show no heading): a wall camera's is 0; a ceiling or floor "
              "camera's undoes the turn its roll brings, so the image's top keeps its heading. Add a known heading "
              "to it.";
    // These groups feed more than the help text: RunLevel parses its arguments with this spec's
    // Options() and Flags(), so an option it reads has to be listed here.
    c.groups = {LevelLensOptions(),
                {"Options",
                 {{"--json", nullptr,
                   "print {\"pitch\": P, \"roll\": R, \"yaw\": Y, \"lines\": N, \"uncertainty\": U} instead (degrees; "
                   "U the measured vertical's standard error)"}}}};
    c.notes = "The camera may lean up to 45 degrees from its mount's ideal pose, and --mount must be its mount. "
              "On ray-traced rooms of 480 x 480 pixels the measured vertical is within 0.06 degrees of the true "
              "one with the circle given, about 0.2 with the circle found in IN. Exit status 1 when the picture "
              "has too few vertical lines to tell (a plain wall, a dark frame) or no circle shows where --center "
              "and --radius are not given.";
    return c;
}

// IN: a file, or "-" for standard input (not a terminal).
const std::string& OneInput(const Arguments& args) {
    // The result is a reference, so RunLevel keeps args alive for as long as it uses the name.
    const std::vector<std::string>& positional = args.positional();
    if (positional.empty()) throw UsageError("needs an input file IN");
    if (positional.size() > 1) throw UsageError("takes one input file, not '" + positional[1] + "'");
    const std::string& in = positional[0];
    // Checked before any reading, since a read from a terminal would sit waiting for someone to
    // type.
    if (in == "-" && isatty(STDIN_FILENO) == 1)
        throw UsageError("standard input is a terminal: send an image through a pipe or give a file");
    return in;
}

// A printed angle: two decimals, no negative zero.
double Printed(double degrees) {
    // 12.346 becomes 1234.6, rounds to 1235 and gives 12.35. -0.004 becomes -0.4 and rounds to
    // -0.0, which compares equal to 0 and is replaced by plain 0.0, so no "-0.00" is printed.
    const double rounded = std::round(degrees * 100) / 100;
    return rounded == 0 ? 0.0 : rounded;
}

}  // namespace

const CommandSpec& LevelCommand() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const CommandSpec spec = MakeLevel();
    return spec;
}

// Works from cheap checks to costly steps: help, the input's name and the lens options come before
// the image is read, so a mistake on the command line is reported without touching the file. Then
// the circle is settled, the level estimated within it and the result printed.
int RunLevel(const std::vector<std::string>& argv) {
    const CommandSpec& spec = LevelCommand();
    Arguments args(argv, spec.Options(), spec.Flags());
    // Help is answered before OneInput, which would otherwise complain that IN is absent.
    if (args.help()) {
        std::fputs(spec.Help().c_str(), stdout);
        return kExitOk;
    }
    const std::string& in = OneInput(args);
    const std::string name = in == "-" ? "standard input" : in;
    const hemiview::CameraDescription description = ParseLensOptions(args);
    if (description.lens.model == hemiview::LensModel::kClassic)
        throw UsageError("--lens classic: the classic lens has the processor's ideal pose, it takes no orientation");
    Image image = ReadImageFile(in);
    // A frame refers to pixels through plane pointers and does not hold them itself, so image and
    // gray both stay in scope until the estimate is done.
    Image gray;
    const hemiview::Frame frame = DetectionFrame(image, &gray);
    const hemiview::Circle circle = ResolveCircle(description, frame, name);
    std::optional<hemiview::LevelEstimate> level;
    // An invalid_argument from the estimate is reported as a usage error, with its text passed on
    // unchanged. level is declared outside the block because it is read after it.
    try {
        level = hemiview::EstimateLevel(frame, description.lens, circle, description.mount);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    // An empty result means that no level could be told, which differs from a measured level of 0
    // degrees.
    if (!level) throw ToolError("too few vertical lines in " + name + " to tell the camera's level");
    const hemiview::Orientation& o = level->orientation;
    if (args.Flag("--json")) {
        // The angles go through Printed, while the uncertainty is printed as it comes, with three
        // decimals.
        std::printf("{\"pitch\": %.2f, \"roll\": %.2f, \"yaw\": %.2f, \"lines\": %d, \"uncertainty\": %.3f}\n",
                    Printed(o.pitch), Printed(o.roll), Printed(o.yaw), level->lines, level->uncertainty);
    } else {
        // --orientation takes yaw first, unlike the words before it. %g drops trailing zeros:
        // pitch 12.5, roll -0.004 and yaw 0 from 40 lines print "pitch 12.50 roll 0.00 (40 lines):
        // --orientation 0,12.5,0".
        std::printf("pitch %.2f roll %.2f (%d lines): --orientation %g,%g,%g\n", Printed(o.pitch), Printed(o.roll),
                    level->lines, Printed(o.yaw), Printed(o.pitch), Printed(o.roll));
    }
    return kExitOk;
}

}  // namespace hvtool
