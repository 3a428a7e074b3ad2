/*
 * Turns a command line into one of the tool's jobs on an image or a video, and its outcome into an
 * exit code. RunTool picks the command by its first argument and is where a thrown error becomes a
 * message on stderr and a status. View, panorama and layout share RunRender, which parses the
 * options and then either hands a VideoJob to RunVideo or reads one image, settles the circle,
 * builds a camera, renders and writes. Detect and sample go their own way through the same
 * helpers. Options are parsed before the image is read, so most bad command lines fail before any
 * costly work.
 */
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "args.h"
#include "atomic_file.h"
#include "camera_options.h"
#include "help.h"
#include "image_io.h"
#include "level_command.h"
#include "overlay.h"
#include "render.h"
#include "sample_scene.h"
#include "steering.h"
#include "video.h"
#include "serve/serve.h"

namespace hvtool {

namespace {

using hemiview::LayoutKind;

// IN: a file (a pipe or a FIFO too), or "-" for standard input, which may
// not be a terminal.
const std::string& OneInput(const Arguments& args, size_t first = 0) {
    // first is the number of positional arguments that stand before IN: 0 for most commands, 1 for
    // layout, whose first one is the layout's name. The result is a reference into the list and
    // not a copy, so callers keep args alive while they use it.
    const std::vector<std::string>& positional = args.positional();
    if (positional.size() <= first) throw UsageError("needs an input file IN");
    // With first 1, "quad a.png b.png" holds three positionals, more than the two allowed, and the
    // message quotes b.png.
    if (positional.size() > first + 1) throw UsageError("takes one input file, not '" + positional[first + 1] + "'");
    const std::string& in = positional[first];
    // Reading from a terminal would just sit waiting for typed bytes, so this is refused at once.
    if (in == "-" && isatty(STDIN_FILENO) == 1)
        throw UsageError("standard input is a terminal: send an image through a pipe or give a file");
    return in;
}

// What messages call the input.
std::string InputName(const std::string& in) { return in == "-" ? "standard input" : in; }

// Where and how the result goes: -o (a file, or "-" for standard output),
// --format (png or jpg; otherwise the name's extension, png for "-") and
// --quality. Checked before any work is done.
struct OutputTarget {
    std::string path;
    // Stays PNG when OUT is "-" and no --format is given, since there is no name to tell the
    // format from.
    FileFormat format = FileFormat::kPng;
    int quality = 90;
};

// --format wins over the name: "-o a.png --format jpg" writes a JPEG under that name, and a.dat is
// accepted with --format but refused without it. Only still images are handled here;
// RunVideoRender treats null and video outputs before it calls this.
OutputTarget ParseOutput(const Arguments& args) {
    if (!args.Has("--output")) throw UsageError("needs -o OUT");
    OutputTarget target;
    target.path = args.Get("--output");
    target.quality = args.Integer("--quality", 90, 1, 100);
    CheckOutputPath(target.path);
    if (args.Has("--format")) {
        target.format = ParseFileFormat(args.Get("--format"));
    } else if (target.path != "-") {
        std::optional<FileFormat> format = FormatOfName(target.path);
        if (!format)
            throw UsageError("cannot tell the format of " + target.path +
                             " from its name: use .png, .jpg or .jpeg, or --format png|jpg");
        target.format = *format;
    }
    // Encoded image bytes would only garble a terminal. A file or a pipe passes.
    if (target.path == "-" && isatty(STDOUT_FILENO) == 1)
        throw UsageError("standard output is a terminal: send it to a file or a pipe");
    return target;
}

// A video IN (a regular file that is no PNG or JPEG), a video OUT (by its
// name) or the null output.
bool UsesVideo(const Arguments& args, const std::string& in) {
    // The order of the tests matters. A null output counts as video whatever IN is, and an
    // explicit --format png or jpg keeps a video name in OUT from counting. IN is looked at only
    // when the options have not settled the question.
    if (args.Has("--format") && args.Get("--format") == "null") return true;
    if (args.Has("--output") && !args.Has("--format") && IsVideoName(args.Get("--output"))) return true;
    return IsVideoInput(in);
}

// Takes the suffix off and turns it into a factor: 4M is 4 times 1e6, or 4000000, the same as
// 4000k. Either case of the letter works, so a small m means mega too.
long long ParseBitrate(const std::string& text) {
    std::string digits = text;
    double scale = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) scale = 1e3, digits.pop_back();
    else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) scale = 1e6, digits.pop_back();
    const double value = ParseNumber("--bitrate", digits) * scale;
    // The condition is written as a negation so that a NaN is refused as well: both comparisons
    // are false for it.
    if (!(value >= 1000 && value <= 1e10))
        throw UsageError("--bitrate: " + text + " is out of range (1k to 10000M bits per second)");
    // The range check above has to come first: up to 1e10 the rounded value fits a long long.
    return static_cast<long long>(std::llround(value));
}

// Fills a VideoJob from the options and runs it. UsesVideo may have sent us here because of OUT
// alone, so IN can still be an image, which is refused below. Options that contradict each other
// or the kind of output are refused before RunVideo starts.
int RunVideoRender(const Arguments& args, LayoutKind kind, const std::string& command, const std::string& in) {
    if (!VideoSupported()) throw ToolError("this hemiview was built without FFmpeg's libraries: it reads no video");
    // Asked for with --format null too, although the name is then neither checked nor compared
    // with IN.
    if (!args.Has("--output")) throw UsageError("needs -o OUT");
    VideoJob job;
    job.command = command;
    job.in = in;
    job.out = args.Get("--output");
    job.quiet = args.Flag("--quiet");
    const bool videoIn = IsVideoInput(in);
    // Three outcomes: null whatever OUT is called, a video when OUT's name says so and no --format
    // is given, otherwise one frame as an image. So "-o a.mp4 --format jpg" writes a JPEG.
    if (args.Has("--format") && args.Get("--format") == "null") {
        job.output = VideoJob::Output::kNull;
    } else if (IsVideoName(job.out) && !args.Has("--format")) {
        job.output = VideoJob::Output::kVideo;
        // ParseOutput makes this check for images, but it takes only image formats, so the video
        // branch has to make it itself.
        CheckOutputPath(job.out);
    } else {
        job.output = VideoJob::Output::kImage;
        OutputTarget target = ParseOutput(args);
        job.imageFormat = target.format;
        job.quality = target.quality;
    }
    if (!videoIn)
        throw UsageError(InputName(in) + " is an image: its result is an image (give OUT a .png or .jpg name)");
    const hemiview::CameraDescription description = ParseDescription(args, kind);
    // True for the null output too, since that runs through the frames as a video does: --sweep is
    // accepted there and --frame is refused.
    const bool video = job.output != VideoJob::Output::kImage;
    for (const char* option : {"--sweep", "--path"})
        if (!video && args.Has(option)) throw UsageError(std::string(option) + " steers a video output, not an image");
    for (const char* option : {"--frame", "--at"})
        if (video && args.Has(option)) throw UsageError(std::string(option) + " picks the frame of an image output");
    // Tested against kVideo and not against video above, because a null output has no encoder that
    // these options could set.
    if (job.output != VideoJob::Output::kVideo)
        for (const char* option : {"--codec", "--crf", "--bitrate", "--preset"})
            if (args.Has(option)) throw UsageError(std::string(option) + " applies to a video output");
    // Steering turns the pan, and only views and quads have --pan among their tile options;
    // panoramas have --start.
    if ((args.Has("--sweep") || args.Has("--path")) && kind != LayoutKind::kView && kind != LayoutKind::kQuad)
        throw UsageError("--sweep and --path steer views and quads");
    if (args.Has("--frame") && args.Has("--at")) throw UsageError("give --frame or --at, not both");
    // The upper bound is the largest 32-bit int.
    if (args.Has("--frame")) job.frame = ParseInteger("--frame", args.Get("--frame"), 0, 2147483647);
    if (args.Has("--at")) {
        job.at = ParseNumber("--at", args.Get("--at"));
        if (*job.at < 0) throw UsageError("--at: a time from 0 seconds on, not " + args.Get("--at"));
    }
    if (args.Has("--codec")) job.codec = args.Get("--codec");
    if (args.Has("--crf")) {
        job.crf = ParseNumber("--crf", args.Get("--crf"));
        // Wider than the 0 to 51 that the help gives for libx264, because --codec can name another
        // encoder.
        if (*job.crf < 0 || *job.crf > 63) throw UsageError("--crf: " + args.Get("--crf") + " is out of range (0 to 63)");
    }
    if (args.Has("--bitrate")) job.bitrate = ParseBitrate(args.Get("--bitrate"));
    if (args.Has("--crf") && args.Has("--bitrate")) throw UsageError("give --crf or --bitrate, not both");
    if (args.Has("--preset")) job.preset = args.Get("--preset");
    // Has to follow ParseDescription, whose result it is given.
    job.steering = ParseSteering(args, description);
    // Writing over IN while its frames are still being read would destroy them. A null output
    // writes nothing, so it is exempt.
    if (job.output != VideoJob::Output::kNull && SameFile(in, job.out))
        throw UsageError("the output " + job.out + " is the input: refusing to overwrite it");
    return RunVideo(job);
}

// The common body of view, panorama and layout. The spec supplies the option names the parser
// accepts as well as the help text, so the two cannot drift apart; first says how many positionals
// precede IN.
int RunRender(const std::vector<std::string>& argv, LayoutKind kind, const CommandSpec& spec, size_t first) {
    // Looks at the raw arguments before they are parsed, so that a retired option gets the message
    // naming its replacement and not the parser's complaint.
    RefuseRetiredOptions(argv, kind);
    Arguments args(argv, spec.Options(kind), spec.Flags());
    // Comes before OneInput and ParseOutput, so --help works without IN or -o.
    if (args.help()) {
        std::fputs(spec.Help().c_str(), stdout);
        return kExitOk;
    }
    const std::string& command = spec.name;
    const std::string& in = OneInput(args, first);
    if (UsesVideo(args, in)) return RunVideoRender(args, kind, command, in);
    // The three specs all list these options, so the parser lets them through for an image as
    // well. They are refused here, because ignoring them would hide a mistake.
    for (const char* option : {"--codec", "--crf", "--bitrate", "--preset", "--sweep", "--path", "--frame", "--at"})
        if (args.Has(option))
            throw UsageError(std::string(option) + " applies to a video: " + InputName(in) + " is an image");
    OutputTarget out = ParseOutput(args);
    const hemiview::CameraDescription description = ParseDescription(args, kind);
    // "-" stands for standard input and is not a file name that could be compared.
    if (in != "-" && SameFile(in, out.path))
        throw UsageError("the output " + out.path + " is the input: refusing to overwrite it");
    Image image = ReadImageFile(in);
    Image gray;
    const hemiview::Circle circle = ResolveCircle(description, DetectionFrame(image, &gray), InputName(in));
    // Gives the memory back before rendering. It cannot come earlier, because the frame that
    // ResolveCircle works on was made with gray.
    gray = Image();
    // The circle must be known before the configuration. Gray with alpha (2 channels) is
    // configured as 4 channels, while 1, 3 and 4 are passed on as they are.
    std::unique_ptr<hemiview::Camera> camera =
        MakeCamera(Configure(description, circle, image.width, image.height,
                             FormatOfChannels(image.channels == 2 ? 4 : image.channels)));
    WarnAboutBlackTiles(*camera, command);
    Image result = RenderImage(image, *camera);
    // The input pixels are no longer needed once result exists; dropping them lowers the memory
    // held while the output is encoded.
    image = Image();
    WriteImageFile(out.path, result, out.format, out.quality);
    return kExitOk;
}

}  // namespace

int RunView(const std::vector<std::string>& args) {
    return RunRender(args, LayoutKind::kView, ViewCommand(), 0);
}

int RunPanorama(const std::vector<std::string>& args) {
    return RunRender(args, LayoutKind::kPanorama, PanoramaCommand(), 0);
}

// The layout's name must come first because it decides which options the parser takes. args is
// passed on whole, name included, so IN is positional 1 and not 0.
int RunLayout(const std::vector<std::string>& args) {
    // Answered here because "layout --help" names no layout yet; "layout quad --help" is answered
    // by RunRender.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(LayoutCommand().Help().c_str(), stdout);
        return kExitOk;
    }
    if (args.empty() || (args[0] != "quad" && args[0] != "double-panorama"))
        throw UsageError("needs the layout first: quad or double-panorama");
    LayoutKind kind = args[0] == "quad" ? LayoutKind::kQuad : LayoutKind::kDoublePanorama;
    return RunRender(args, kind, LayoutCommand(), 1);
}

namespace {

// detect --overlay: where it goes and what it draws, checked before IN is read.
struct Overlay {
    std::string path;
    FileFormat format = FileFormat::kPng;
    // Set only with --layout; without it just the circle and its cross are drawn.
    std::optional<hemiview::CameraDescription> tiles;
};

// Empty when there is no --overlay. Options that would have no effect are refused in three steps:
// tile options without an overlay, tile options without a layout, and options that belong to
// another layout than the one named.
std::optional<Overlay> ParseOverlay(const Arguments& args, const std::string& in) {
    std::vector<std::string> tileOptions = OverlayLensOptionNames();
    for (LayoutKind kind : {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kQuad, LayoutKind::kDoublePanorama})
        for (const std::string& name : TileOptionNames(kind)) tileOptions.push_back(name);
    if (!args.Has("--overlay")) {
        if (args.Has("--layout")) throw UsageError("--layout draws tiles on the overlay: give --overlay OUT");
        for (const std::string& name : tileOptions)
            if (args.Has(name)) throw UsageError(name + " is an option of the overlay's tiles: give --overlay OUT --layout KIND");
        return std::nullopt;
    }
    Overlay overlay;
    overlay.path = args.Get("--overlay");
    if (overlay.path == "-") throw UsageError("--overlay: give a file, not - (standard output takes the circle)");
    CheckOutputPath(overlay.path);
    std::optional<FileFormat> format = FormatOfName(overlay.path);
    if (!format)
        throw UsageError("--overlay: cannot tell the format of " + overlay.path + " from its name: use .png, .jpg or .jpeg");
    overlay.format = *format;
    if (in != "-" && SameFile(in, overlay.path))
        throw UsageError("the overlay " + overlay.path + " is the input: refusing to overwrite it");
    if (!args.Has("--layout")) {
        for (const std::string& name : tileOptions)
            if (args.Has(name)) throw UsageError(name + " is an option of the overlay's tiles: give --layout KIND");
        return overlay;
    }
    const std::string& name = args.Get("--layout");
    LayoutKind kind;
    // Without this translation the library's exception would reach RunTool's last handler and end
    // with kExitFailure, when the fault is in the command line.
    try {
        kind = hemiview::ParseLayoutKind(name);
    } catch (const std::invalid_argument&) {
        throw UsageError("--layout: '" + name + "' is not view, panorama, quad or double-panorama");
    }
    // The detect parser accepts the tile options of all layouts, so strays are found here. With
    // --layout panorama, --pan is in the view's list but not in taken and is refused; --size is in
    // all four lists and passes.
    const std::vector<std::string> taken = TileOptionNames(kind);
    for (LayoutKind other : {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kQuad, LayoutKind::kDoublePanorama})
        for (const std::string& option : TileOptionNames(other))
            if (args.Has(option) && std::find(taken.begin(), taken.end(), option) == taken.end())
                throw UsageError(option + " is not an option of the " + name + " layout");
    overlay.tiles = ParseDescription(args, kind);
    return overlay;
}

// The frame with the circle, its centre and the tiles' outlines drawn on it.
Image DrawOverlay(const Image& image, const hemiview::Circle& detected, const Overlay& overlay) {
    // Draws on an RGB copy, so coloured lines are possible on a gray input and image stays as it
    // was read. The tiles go first, which leaves the circle and its cross on top where they meet.
    Image drawn = RgbImage(image);
    const double width = OverlayLineWidth(image.width, image.height);
    hemiview::Circle circle = detected;
    if (overlay.tiles) {
        try {
            // What the description gives, such as a calibration's centre, takes the place of the
            // detected value. The circle drawn below is therefore the one the tiles were laid out
            // with.
            circle = hemiview::ResolveCircle(*overlay.tiles, detected, image.width, image.height);
        } catch (const std::invalid_argument& error) {
            throw UsageError(error.what());
        }
        // Built for its geometry alone: no frame is rendered with it here, TileOutlines only asks
        // it where the tiles' borders fall.
        std::unique_ptr<hemiview::Camera> camera =
            MakeCamera(Configure(*overlay.tiles, circle, image.width, image.height, hemiview::PixelFormat::kRGB));
        const std::vector<std::vector<Polyline>> outlines = TileOutlines(*camera);
        for (size_t tile = 0; tile < outlines.size(); ++tile)
            for (const Polyline& line : outlines[tile]) DrawPolyline(&drawn, line, width, kTileColours[tile % 4]);
    }
    DrawCircle(&drawn, circle, width, kCircleColour);
    // Half the length of the cross's lines: 12 pixels for a line width of 3, and never less than
    // 6, which is what a width of 1 gets.
    const double arm = std::max(6.0, 4 * width);
    DrawSegment(&drawn, circle.centerX - arm, circle.centerY, circle.centerX + arm, circle.centerY, width, kCircleColour);
    DrawSegment(&drawn, circle.centerX, circle.centerY - arm, circle.centerX, circle.centerY + arm, width, kCircleColour);
    return drawn;
}

}  // namespace

// Writes the overlay before it prints the circle, so an overlay that cannot be written leaves
// standard output empty.
int RunDetect(const std::vector<std::string>& argv) {
    const CommandSpec& spec = DetectCommand();
    Arguments args(argv, spec.Options(), spec.Flags());
    if (args.help()) {
        std::fputs(spec.Help().c_str(), stdout);
        return kExitOk;
    }
    const std::string& in = OneInput(args);
    const std::optional<Overlay> overlay = ParseOverlay(args, in);
    Image image = ReadImageFile(in);
    Image gray;
    const hemiview::Frame frame = DetectionFrame(image, &gray);
    std::optional<hemiview::Circle> circle = hemiview::DetectCircle(frame);
    // frame is used once more for the reason in the message, so gray must not be released before
    // this point.
    if (!circle) throw ToolError(NoCircleMessage(frame, InputName(in)));
    if (overlay) {
        gray = Image();
        // The overlay shows the circle in whole pixels, as the render commands use it: a centre of
        // 639.6, 480.2 is drawn at 640, 480. The JSON below keeps the unrounded values to two
        // decimals.
        const hemiview::Circle rounded{static_cast<double>(std::lround(circle->centerX)),
                                       static_cast<double>(std::lround(circle->centerY)),
                                       static_cast<double>(std::lround(circle->radius))};
        WriteImageFile(overlay->path, DrawOverlay(image, rounded, *overlay), overlay->format);
    }
    if (args.Flag("--json")) {
        std::printf("{\"center\": [%.2f, %.2f], \"radius\": %.2f, \"width\": %d, \"height\": %d}\n", circle->centerX,
                    circle->centerY, circle->radius, image.width, image.height);
    } else {
        std::printf("center %ld,%ld radius %ld\n", std::lround(circle->centerX), std::lround(circle->centerY),
                    std::lround(circle->radius));
    }
    return kExitOk;
}

// Lays the options over the defaults of SampleOptions, in an order that matters: the size before
// the circle derived from it, and the lens before --lens-fov, whose limit depends on the lens.
int RunSample(const std::vector<std::string>& argv) {
    const CommandSpec& spec = SampleCommand();
    Arguments args(argv, spec.Options(), spec.Flags());
    if (args.help()) {
        std::fputs(spec.Help().c_str(), stdout);
        return kExitOk;
    }
    if (!args.positional().empty()) throw UsageError("unexpected argument '" + args.positional()[0] + "'");
    OutputTarget out = ParseOutput(args);
    SampleOptions options;
    if (args.Has("--size")) {
        Size size = ParseSize("--size", args.Get("--size"));
        options.width = size.width;
        options.height = size.height;
    }
    if (options.width < 16 || options.height < 16) throw UsageError("--size: a sample is at least 16x16");
    // Computed from the final size; --center and --radius then each replace only their own part of
    // it.
    DefaultSampleCircle(options.width, options.height, &options.centerX, &options.centerY, &options.radius);
    if (args.Has("--center")) {
        Point center = ParsePoint("--center", args.Get("--center"));
        options.centerX = center.x;
        options.centerY = center.y;
    }
    if (args.Has("--radius")) {
        options.radius = ParseNumber("--radius", args.Get("--radius"));
        // Negated so that a NaN is refused too.
        if (!(options.radius >= 1 && options.radius <= 32767)) throw UsageError("--radius must lie between 1 and 32767");
    }
    if (args.Has("--lens")) {
        const std::string& name = args.Get("--lens");
        // Only lenses with a plain formula can draw the scene, so classic, which the render
        // commands know, is refused with the other unknown names.
        if (name == "equidistant") {
            options.lens = hemiview::LensModel::kEquidistant;
        } else if (name == "equisolid") {
            options.lens = hemiview::LensModel::kEquisolid;
        } else if (name == "orthographic") {
            options.lens = hemiview::LensModel::kOrthographic;
        } else if (name == "stereographic") {
            options.lens = hemiview::LensModel::kStereographic;
        } else {
            throw UsageError("--lens: '" + name + "' is not equidistant, equisolid, orthographic or stereographic");
        }
    }
    if (args.Has("--lens-fov")) {
        options.lensFov = ParseNumber("--lens-fov", args.Get("--lens-fov"));
        // An orthographic image radius grows with the sine of the angle from the axis, which peaks
        // at 90 degrees, so no more than 180 degrees across can be told apart.
        double most = options.lens == hemiview::LensModel::kOrthographic ? 180 : 359;
        if (!(options.lensFov > 0 && options.lensFov <= most))
            throw UsageError("--lens-fov must lie between 0 and " + std::to_string(static_cast<int>(most)) +
                             " degrees for this lens");
    }
    if (args.Has("--mount")) {
        try {
            options.mount = hemiview::ParseMount(args.Get("--mount"));
        } catch (const std::invalid_argument&) {
            throw UsageError("--mount: '" + args.Get("--mount") + "' is not ceiling, floor or wall");
        }
    }
    if (args.Has("--orientation")) {
        const std::vector<double> o =
            ParseNumbers("--orientation", args.Get("--orientation"), 3, "three numbers YAW,PITCH,ROLL");
        options.orientation = {o[0], o[1], o[2]};
    }
    // The result is thrown away: the call is made for the checks it does on lens, circle, mount
    // and orientation together, so a bad combination is refused before anything is drawn.
    try {
        hemiview::Lens lens;
        lens.model = options.lens;
        lens.fov = options.lensFov;
        hemiview::FisheyeModel(lens, {options.centerX, options.centerY, options.radius}, options.mount,
                               options.orientation);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    WriteImageFile(out.path, RenderSample(options), out.format, out.quality);
    return kExitOk;
}

// Runs the command named by args[0] with the arguments after it. Errors thrown by the command end
// here as a message and a status.
int RunTool(const std::vector<std::string>& args) {
    struct Command {
        const char* name;
        int (*run)(const std::vector<std::string>&);
        // A function and not a string, so a command's help is built only when it is asked for.
        std::string (*help)();
    };
    static const Command kCommands[] = {
        {"view", RunView, [] { return ViewCommand().Help(); }},
        {"panorama", RunPanorama, [] { return PanoramaCommand().Help(); }},
        {"layout", RunLayout, [] { return LayoutCommand().Help(); }},
        {"detect", RunDetect, [] { return DetectCommand().Help(); }},
        {"level", RunLevel, [] { return LevelCommand().Help(); }},
        {"stream", RunStream, [] { return StreamCommand().Help(); }},
        {"sample", RunSample, [] { return SampleCommand().Help(); }},
        {"serve", RunServe, [] { return ServeHelp(); }},
    };
    // A bare "hemiview" is a usage error: the help goes to stderr with kExitUsage, whereas --help
    // prints it to stdout with kExitOk.
    if (args.empty()) {
        std::fputs(ToolHelp().c_str(), stderr);
        return kExitUsage;
    }
    const std::string& name = args[0];
    if (name == "--version") {
        std::printf("hemiview %s\n", hemiview::Version());
        return kExitOk;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        // "help view" prints the help of view; a name that is not in the table falls through to
        // the general help.
        if (args.size() > 1) {
            for (const Command& command : kCommands)
                if (args[1] == command.name) {
                    std::fputs(command.help().c_str(), stdout);
                    return kExitOk;
                }
        }
        std::fputs(ToolHelp().c_str(), stdout);
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (name != command.name) continue;
        try {
            return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
        } catch (const UsageError& error) {
            // Only usage errors add the hint at --help, since a failed file or a missing circle is
            // not cured by reading it.
            std::fprintf(stderr, "hemiview %s: %s\nTry 'hemiview %s --help'.\n", command.name, error.what(),
                         command.name);
            return error.exitCode();
        } catch (const ToolError& error) {
            std::fprintf(stderr, "hemiview %s: %s\n", command.name, error.what());
            return error.exitCode();
        } catch (const std::bad_alloc&) {
            // bad_alloc is a std::exception too, so its handler has to stand before the general
            // one for this message to be used.
            std::fprintf(stderr, "hemiview %s: out of memory\n", command.name);
            return kExitFailure;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "hemiview %s: %s\n", command.name, error.what());
            return kExitFailure;
        }
    }
    std::fprintf(stderr, "hemiview: unknown command '%s'\nTry 'hemiview --help'.\n", name.c_str());
    return kExitUsage;
}

}  // namespace hvtool
