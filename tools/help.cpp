/*
 * Describes the commands as CommandSpec objects, from which both the help text and the option
 * names the argument parser accepts are derived. The Make functions fill a spec from groups
 * written out here and from groups picked out of the shared camera option table; accessors such as
 * ViewCommand build it on first use and then return the same object. Options and Flags sort the
 * entries by whether they name a value, and Help sets everything in 80 columns through Wrap and
 * Paragraphs. Adding an entry to a group therefore documents an option and makes the parser accept
 * it.
 */
#include "help.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "camera_options.h"
#include "commands.h"
#include "level_command.h"

namespace hvtool {

namespace {

using hemiview::LayoutKind;

constexpr size_t kWidth = 80;
// Counted from 0. An option with its value may take 18 characters, indentation included, and still
// leave two spaces before this column.
constexpr size_t kHelpColumn = 20;  // where an option's help starts

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Walks the table and not names, so the group has the table's order whatever order names has, and
// a name the table lacks is left out silently. The true marks the group as camera options, which
// Options(kind) filters by layout.
OptionGroup FromTable(const std::vector<std::string>& names, const std::string& title) {
    OptionGroup group{title, {}, true};
    for (const CameraOption& option : CameraOptions())
        if (Contains(names, option.name)) group.options.push_back({option.name, option.value, option.help});
    return group;
}

// The tile options of every layout, each once, in the table's order.
OptionGroup AllTileOptions() {
    std::vector<std::string> names;
    // --size, for one, is in the lists of all four layouts but is added once.
    for (LayoutKind kind : {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kQuad, LayoutKind::kDoublePanorama})
        for (const std::string& name : TileOptionNames(kind))
            if (!Contains(names, name)) names.push_back(name);
    return FromTable(names, "Tiles (as the command that renders them takes them)");
}

// The output options of the commands that write an image or a video.
OptionGroup ImageOutput() {
    // Not marked as a camera group, so Options(kind) takes these for every layout. The nullptr in
    // place of a value name is what makes --quiet a flag that takes no argument.
    return {"Output",
            {{"--output", "OUT",
              "the file to write, never IN itself: an image (.png, .jpg), or a video (.mp4, .mkv, .mov, .avi: the "
              "container follows the name); - for standard output (an image)"},
             {"--format", "FMT",
              "png or jpg (default: from OUT's name; png for -), or null: a video is decoded and dewarped, and "
              "nothing is written"},
             {"--quality", "Q", "JPEG quality, 1 to 100 (default 90)"},
             {"--quiet", nullptr, "no progress line and no summary for a video"}}};
}

// The options of a video IN.
OptionGroup VideoOptions() {
    // Part of the specs of view, panorama and layout, so the parser accepts these options whatever
    // IN is. Whether they suit the input, the output and the layout is decided later, in RunRender
    // and RunVideoRender.
    return {"Video",
            {{"--codec", "NAME",
              "the encoder of a video OUT, as FFmpeg names it (default libx264, H.264; where this FFmpeg lacks it, "
              "the best there is, named on stderr): libx264, libx264rgb, ffv1, mpeg4, ..."},
             {"--crf", "N", "constant rate factor of the encoder (libx264: 0 lossless to 51; default 23)"},
             {"--bitrate", "RATE", "bits per second instead, as 4000000, 4000k or 4M"},
             {"--preset", "NAME", "the encoder's preset (libx264: ultrafast ... medium (default) ... veryslow)"},
             {"--sweep", "DEG", "views and quads: turn the pan by DEG from frame to frame"},
             {"--path", "FILE", "views and quads: a tour of keys, lines 'FRAME PAN TILT FOV' (as stream takes it)"},
             {"--frame", "N", "an image OUT of a video IN: the frame N, counted from 0 (default the first)"},
             {"--at", "SECONDS", "an image OUT of a video IN: the first frame at or after this time"}}};
}

// Ends with an empty line, so that kFiles, which is appended right after it, starts a paragraph of
// its own.
const char* const kVideo =
    "A video IN (any file that is neither PNG nor JPEG, read by FFmpeg's libraries) gives a video OUT with the "
    "input's frame rate and timestamps and its audio streams copied as they are; every frame is dewarped in "
    "this process. The default size is the command's, at most 3840 wide, and even for 4:2:0 encoders. A "
    "progress line shows on a terminal (frames, fps, time elapsed and left), a summary line otherwise. Ctrl-C "
    "finishes the file with the frames written so far (exit status 130). A file cut short keeps what decodes, "
    "with a warning naming the frame.\n\n";

// Comes last in the notes and so needs no line end: Paragraphs writes out what it still holds when
// the text stops.
const char* const kFiles =
    "IN is a PNG or JPEG file, a pipe, or - for standard input; at most 32767 pixels a side. Gray, gray + alpha, "
    "RGB and RGBA stay as they are (JPEG drops alpha); 16-bit PNGs are scaled to 8 bits; a JPEG's EXIF "
    "orientation is applied, so the frame is dewarped as a viewer shows it. OUT is replaced only once it is "
    "complete; a symbolic link is written through, the file keeps its permissions.\n"
    "\n"
    "Angles are degrees: pan clockwise from north seen from above (0 north, 90 east, image top is north for "
    "ceiling and floor mounts), tilt the elevation (0 the horizon, -90 straight down). A result that sees "
    "nothing of the lens's field is written black, with a warning on stderr.";

// The name set here is also the one RunRender passes on for messages, while synopsis and summary
// make the command's entry in ToolHelp.
CommandSpec MakeView() {
    CommandSpec c;
    c.name = "view";
    c.synopsis = "view IN -o OUT";
    c.summary = "render a view (pan, tilt, field of view)";
    c.usage = {"hemiview view IN -o OUT [options]        (IN, OUT: images or videos)"};
    c.about = "Renders the true-perspective picture a level pinhole camera at the lens would see, looking in the "
              "direction pan, tilt.";
    // The order of the groups is their order in the help. The first two come from the camera
    // table, the last two are written out above.
    c.groups = {TileOptionGroup(LayoutKind::kView, "View"), LensOptionGroup(), ImageOutput(), VideoOptions()};
    // The first piece is made a std::string because two C strings cannot be joined with +.
    c.notes = std::string(
                  "The default size is half the input's width and height. With --lens classic the view is "
                  "rendered by the processor itself: --pan, --tilt and --fov are converted to its values unless "
                  "--ptz gives them raw (pan in degrees, 90 tilt units make 30 degrees, zoom the focal length in "
                  "radii); a classic view is at least 2x2, at most the input's size, and leaves an odd last "
                  "column or row black.\n\n") +
              kVideo + kFiles;
    return c;
}

CommandSpec MakePanorama() {
    CommandSpec c;
    c.name = "panorama";
    c.synopsis = "panorama IN -o OUT";
    c.summary = "unroll the circle into a panorama";
    c.usage = {"hemiview panorama IN -o OUT [options]"};
    // The half in the formula puts a column's direction in its middle: with W 360, START 0 and
    // SPAN 360, column 0 looks at azimuth 0.5 and the last one at 359.5.
    c.about = "Unrolls the circle into a panorama: column i of W looks at azimuth START + SPAN (i + 0.5) / W, the "
              "rows run from elevation HIGH at the top to LOW, in equal steps of elevation (equirectangular) or "
              "of its tangent (cylindrical).";
    c.groups = {TileOptionGroup(LayoutKind::kPanorama, "Panorama"), LensOptionGroup(), ImageOutput(), VideoOptions()};
    c.notes = std::string(
                  "Defaults: a ceiling mount covers the full turn from the horizon (or the rim, if it is lower) "
                  "down to -60, where a ring of the circle has half the horizon's length; a floor mount mirrors "
                  "it; a wall mount covers the lens's field centred on north, from -60 to 60. The default size "
                  "keeps the circle's resolution: one column per pixel of arc on the ring of the elevation "
                  "nearest the horizon, as many rows as the range spans pixels along the radius.\n\n"
                  "With --lens classic it is the processor's panorama: rows are equal steps of lens angle from "
                  "76.5 to 9 degrees, columns turn clockwise from the image's right (+x); at most (and by "
                  "default) trunc(4.178 R) x R, and a smaller size crops the turn and the band unless it divides "
                  "them.\n\n") +
              kVideo + kFiles;
    return c;
}

// One spec serves both layouts. The help shows the tile options of both, while the parser gets
// only those of the layout named on the command line.
CommandSpec MakeLayout() {
    CommandSpec c;
    c.name = "layout";
    c.synopsis = "layout quad|double-panorama IN -o OUT";
    c.summary = "four views, or two half-turn panoramas, in one image";
    // Help puts "Usage: " before the first entry and aligns the second under it.
    c.usage = {"hemiview layout quad IN -o OUT [options]", "hemiview layout double-panorama IN -o OUT [options]"};
    c.about = "Several tiles in one image. quad: 2 x 2 views, each half the image's width and height, at pans "
              "PAN, +90, +180, +270 in reading order, with a common tilt and fov (each tile's own horizontal "
              "field). double-panorama: two panoramas one above the other, azimuths [START, START+180) on top "
              "and [START+180, START+360) below, both over the whole elevation range.";
    // --size is in both tile groups and is shown in each, but Options lists it once.
    c.groups = {TileOptionGroup(LayoutKind::kQuad, "Quad"), TileOptionGroup(LayoutKind::kDoublePanorama, "Double panorama"),
                LensOptionGroup(), ImageOutput(), VideoOptions()};
    c.notes = std::string(
                  "A quad's default size is the input's (four views of the default size); a double panorama's "
                  "halves are each the default panorama over 180 degrees. Of an odd width or height the left or "
                  "top tiles get the smaller half.\n\n") +
              kVideo + kFiles;
    return c;
}

// The lens options a detect overlay's tiles take: the lens, mount,
// orientation and calibration (the circle is the one detect finds).
OptionGroup OverlayLensOptions() {
    return FromTable(OverlayLensOptionNames(), "Lens and mount of the tiles (with --layout)");
}

// RunDetect asks for Options() without a layout, so the tile options of every layout are accepted
// by the parser. ParseOverlay then refuses those that do not fit --layout.
CommandSpec MakeDetect() {
    CommandSpec c;
    c.name = "detect";
    c.synopsis = "detect IN [--json] [--overlay OUT]";
    c.summary = "find the fisheye circle, print its centre and radius";
    c.usage = {"hemiview detect IN [--json] [--overlay OUT [--layout KIND [tile, lens and mount options]]]"};
    // The last line starts with two spaces, which makes Paragraphs keep it as it is and not join
    // it to the text before.
    c.about = "Finds the fisheye circle of the PNG or JPEG image IN: the bright disc on the dark surround, also "
              "when the frame cuts it off at the top and bottom, when it is off centre, darker towards its rim, "
              "noisy or JPEG-compressed. Prints one line, in whole input pixels as the other commands use the "
              "circle they find:\n"
              "\n"
              "  center X,Y radius R";
    // The stream command shows the same group under its own title; here the title is replaced to
    // say that the options need --layout.
    OptionGroup tiles = AllTileOptions();
    tiles.title = "Tiles (with --layout, as the command that renders them takes them)";
    c.groups = {{"Options",
                 {{"--json", nullptr,
                   "print {\"center\": [X, Y], \"radius\": R, \"width\": W, \"height\": H} instead, centre and "
                   "radius to 0.01 pixel"},
                  {"--overlay", "OUT",
                   "also write the frame with the circle and its centre drawn on it (magenta), to OUT: PNG or "
                   "JPEG by its name"},
                  {"--layout", "KIND",
                   "view, panorama, quad or double-panorama: on the overlay, also the outline of each tile of "
                   "that layout (the fisheye points of its border pixels; cyan, yellow, orange, lime in reading "
                   "order)"}}},
                tiles, OverlayLensOptions()};
    // The example command is indented by two spaces for the same reason as the result line above:
    // it must not be wrapped or run into the sentence before it.
    c.notes = "The overlay's lines are a few pixels wide on large frames (3 on 1280x960). The tiles are those the "
              "command of the layout renders with the same options and the circle printed (a calibration's "
              "centre where --calibration gives one), e.g.\n"
              "\n"
              "  hemiview detect IN --overlay OUT.png --layout quad --tilt -30\n"
              "\n"
              "Exit status 1 when no circle shows, with the reason (the frame is uniformly dark, no edge between "
              "the disc and the surround, the circle is cut on more than half its rim, ...); OUT is then left as "
              "it was.";
    return c;
}

CommandSpec MakeStream() {
    CommandSpec c;
    c.name = "stream";
    c.synopsis = "stream view|panorama|layout ...";
    c.summary = "dewarp raw frames from standard input to standard output";
    // The second entry starts with spaces because it continues the first line; Help leaves the
    // indentation of such an entry alone.
    c.usage = {"hemiview stream view|panorama|layout quad|double-panorama", "                --input-size WxH --pix-fmt FMT [options]"};
    c.about = "Reads raw frames from standard input and writes each dewarped frame, in the same pixel format, to "
              "standard output, so that it sits between two ffmpeg processes (-f rawvideo). The options of the "
              "command it renders apply, without -o.";
    // The list of pixel formats comes from RawFormatNames when the spec is built, so it need not
    // be repeated here. Steering is a group of its own and not a camera group, so Options(kind)
    // lets it through for each layout.
    c.groups = {{"Stream",
                 {{"--input-size", "WxH", "size of the input frames (required)"},
                  {"--pix-fmt", "FMT", "ffmpeg's name of the frames' format (required): " + RawFormatNames()},
                  {"--color-range", "R", "YUV frames: limited (video range, Y 16 to 235; default) or full"},
                  {"--print-size", nullptr, "print the size of the output frames, WxH, and exit"}}},
                {"Steering (views and quads)",
                 {{"--sweep", "DEG", "turn the pan by DEG from frame to frame"},
                  {"--path", "FILE",
                   "a tour: lines 'FRAME PAN TILT FOV' (frame numbers from 0, increasing; '#' starts a comment; "
                   "PAN a quad's first view's); between keys the angles are interpolated linearly (pan as given: "
                   "0 to 360 is a full turn), before the first key and after the last they hold"}}},
                AllTileOptions(), LensOptionGroup()};
    c.notes =
        "The output frames have --size, or the command's default size; the size and format written are printed "
        "on stderr before the first frame (writing WxH FMT). Where --center or --radius is missing, the circle is "
        "found in the first frame that shows one, within the first 100 frames; the frames before it (a fade-in "
        "from black) are written black. Maps are computed once and replayed while the view stays the same. "
        "Frames and fps are shown on stderr when it is a terminal. Ends with status 0 at the end of the input, "
        "after a short last frame (reported, not written) and when the reader closes the output; with status 1 "
        "when the input ends before its first whole frame (an empty input too).";
    return c;
}

// Has no notes, so its help ends with the option groups.
CommandSpec MakeSample() {
    CommandSpec c;
    c.name = "sample";
    c.synopsis = "sample -o FILE";
    c.summary = "write a synthetic fisheye frame to try the others on";
    c.usage = {"hemiview sample -o FILE [options]"};
    c.about = "Writes a synthetic fisheye frame: a room of checkerboards and coloured walls seen from the middle "
              "of its ceiling, through the lens formulas themselves, so that views with the same lens show its "
              "edges straight. The floor (a black and white checkerboard with a yellow border) lies around the "
              "centre; north (image top) a wall of light panels, east a green-blue one, south brown tiles, west "
              "a red checkerboard, the ceiling light with a grid. Other mounts and orientations see the same room "
              "from their place, each pixel's ray the one the other commands give it.";
    // The lens options are written out here and not taken from the camera table, because sample
    // takes only some of them and states its own defaults. A change to the table's wording does
    // not reach these lines.
    c.groups = {{"Frame",
                 {{"--size", "WxH", "size of the frame (default 1280x960)"},
                  {"--center", "X,Y", "centre of the circle (default: the frame's centre)"},
                  {"--radius", "R", "radius of the circle (default: a little under half the shorter side)"},
                  {"--lens", "MODEL", "equidistant (default), equisolid, orthographic or stereographic"},
                  {"--lens-fov", "DEG", "the lens's field of view (default 180)"},
                  {"--mount", "MOUNT",
                   "ceiling (default: the middle of the ceiling, looking down), floor (the middle of the floor, "
                   "looking up) or wall (the middle of the south wall, 1.6 above the floor, looking level north)"},
                  {"--orientation", "YAW,PITCH,ROLL",
                   "the camera turned from its mount's ideal pose, as the other commands take it (default 0,0,0; "
                   "a wall camera at 0,-20,0 looks 20 degrees down)"}}},
                {"Output",
                 {{"--output", "FILE", "the file to write (PNG or JPEG by its name, or --format)"},
                  {"--format", "FMT", "png or jpg"},
                  {"--quality", "Q", "JPEG quality, 1 to 100 (default 90)"}}}};
    return c;
}

// One option in two columns, with no line end. The specs hold the long names only; the short forms
// -o and -q are added here for display.
std::string OptionLine(const OptionSpec& option) {
    std::string head = "  " + std::string(option.name == "--output"  ? "-o, --output"
                                          : option.name == "--quiet" ? "-q, --quiet"
                                                                     : option.name);
    if (option.value) head += " " + std::string(option.value);
    // Two spaces must remain between the columns. "  -o, --output OUT" is 18 characters and just
    // fits beside its help; with FILE as the value it is 19, so the help starts on the next line.
    if (head.size() + 2 > kHelpColumn) return head + "\n" + Wrap(option.help, kWidth, kHelpColumn, kHelpColumn);
    // The first indent of 0 tells Wrap that its text continues a line already filled up to the
    // help column.
    return head + std::string(kHelpColumn - head.size(), ' ') + Wrap(option.help, kWidth, kHelpColumn, 0);
}

// Paragraphs wrapped; lines starting with two spaces kept.
std::string Paragraphs(const std::string& text) {
    std::string out, paragraph;
    // Does nothing when no text is pending, so several empty or indented lines in a row add no
    // stray line ends.
    auto flush = [&] {
        if (!paragraph.empty()) out += Wrap(paragraph, kWidth, 0) + "\n";
        paragraph.clear();
    };
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // An empty line ends the paragraph and is kept: "a", "b", an empty line and "c" come out
        // as "a b", an empty line and "c".
        if (line.empty()) {
            flush();
            // Whatever is pending must go out first, or the kept line would appear before the
            // paragraph it follows.
            out += "\n";
        } else if (line.rfind("  ", 0) == 0) {
            flush();
            out += line + "\n";
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
    }
    // The last paragraph has no empty line after it and would be lost without this.
    flush();
    return out;
}

}  // namespace

// Fills each line with as many words as fit and adds no line end after the last. Splitting at
// white space turns line ends and runs of spaces in text into single spaces. A word too long for a
// line is never cut: it stands alone and runs past width.
std::string Wrap(const std::string& text, size_t width, size_t indent, size_t firstIndent) {
    std::string out(firstIndent, ' ');
    // A first indent of 0 with a later indent above 0 means the caller has already written that
    // many columns of the line. Nothing is added, but the count starts there, or the first line
    // would grow too long.
    size_t column = firstIndent == 0 && indent > 0 ? indent : firstIndent;
    bool lineStart = true;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The 1 is the space before the word: at column 75 of 80, a word of 4 letters ends at
        // exactly 80 and stays, one of 5 moves on. lineStart keeps an overlong word from leaving
        // an empty line before it.
        if (!lineStart && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
    }
    return out;
}

OptionGroup TileOptionGroup(LayoutKind kind, const std::string& title) { return FromTable(TileOptionNames(kind), title); }

OptionGroup LensOptionGroup() { return FromTable(LensOptionNames(), "Lens, mount and circle"); }
// For any choice of camera options; the order is still the table's and not that of names.
OptionGroup CameraOptionGroup(const std::vector<std::string>& names, const std::string& title) {
    return FromTable(names, title);
}

// The options that take a value, from all groups and without regard to a layout, which suits
// detect and sample. A name that stands in several groups is listed once, at its first place.
std::vector<std::string> CommandSpec::Options() const {
    std::vector<std::string> names;
    for (const OptionGroup& group : groups)
        for (const OptionSpec& option : group.options)
            if (option.value && !Contains(names, option.name)) names.push_back(option.name);
    return names;
}

std::vector<std::string> CommandSpec::Options(LayoutKind kind) const {
    // What a camera group may contribute for this layout: the lens options and the tile options of
    // kind. For a quad, --start from the double panorama's group is not among them and is left
    // out, whereas --output passes because its group is no camera group.
    std::vector<std::string> taken = LensOptionNames();
    for (const std::string& name : TileOptionNames(kind)) taken.push_back(name);
    std::vector<std::string> names;
    for (const OptionGroup& group : groups)
        for (const OptionSpec& option : group.options)
            if (option.value && !Contains(names, option.name) && (!group.camera || Contains(taken, option.name)))
                names.push_back(option.name);
    return names;
}

// The counterpart of Options: an entry without a value name is a flag. No layout is considered, so
// a flag is accepted by a command in all its forms.
std::vector<std::string> CommandSpec::Flags() const {
    std::vector<std::string> names;
    for (const OptionGroup& group : groups)
        for (const OptionSpec& option : group.options)
            if (!option.value && !Contains(names, option.name)) names.push_back(option.name);
    return names;
}

std::string CommandSpec::Help() const {
    std::string text;
    // The first entry follows "Usage: " and later ones get seven spaces, the length of that word
    // with its colon and space, so that they line up. An entry that starts with a space brings its
    // own indentation.
    for (size_t i = 0; i < usage.size(); ++i)
        text += (i == 0 || usage[i].rfind(" ", 0) == 0 ? (i == 0 ? "Usage: " : "") : "       ") + usage[i] + "\n";
    text += "\n" + Paragraphs(about);
    for (const OptionGroup& group : groups) {
        // FromTable gives an empty group when no name matches the table; its title would stand
        // there with nothing below it.
        if (group.options.empty()) continue;
        text += "\n" + group.title + ":\n";
        for (const OptionSpec& option : group.options) text += OptionLine(option) + "\n";
    }
    // Skipped without notes, so that the help does not end in an empty line.
    if (!notes.empty()) text += "\n" + Paragraphs(notes);
    return text;
}

// Built at the first call and kept until the program ends, so callers can hold the reference.
// Building on demand also means the camera option table is not needed while the program's globals
// are still being initialised, when the order between source files is not fixed.
const CommandSpec& ViewCommand() {
    static const CommandSpec spec = MakeView();
    return spec;
}
const CommandSpec& PanoramaCommand() {
    static const CommandSpec spec = MakePanorama();
    return spec;
}
const CommandSpec& LayoutCommand() {
    static const CommandSpec spec = MakeLayout();
    return spec;
}
const CommandSpec& DetectCommand() {
    static const CommandSpec spec = MakeDetect();
    return spec;
}
// The first call also fetches the raw format names for the help text; later calls only return the
// finished spec.
const CommandSpec& StreamCommand() {
    static const CommandSpec spec = MakeStream();
    return spec;
}
const CommandSpec& SampleCommand() {
    static const CommandSpec spec = MakeSample();
    return spec;
}

// Builds the general help from the specs' synopsis and summary, so a command's line there changes
// with its spec. The commands stand in the order of the list below, not in that of RunTool's
// table.
std::string ToolHelp() {
    std::string text =
        "Usage: hemiview COMMAND [OPTIONS]\n"
        "\n" +
        Paragraphs("Dewarps the frames of a circular fisheye camera: true-perspective views and panoramas in "
                   "degrees, from an equidistant 180-degree lens on a ceiling unless told otherwise.") +
        "\nCommands:\n";
    struct Entry {
        std::string synopsis, summary;
    };
    std::vector<Entry> entries;
    // Pointers can be kept here because the accessors return references to objects that live as
    // long as the program.
    for (const CommandSpec* c : {&ViewCommand(), &PanoramaCommand(), &LayoutCommand(), &StreamCommand(),
                                 &DetectCommand(), &LevelCommand(), &SampleCommand()})
        entries.push_back({c->synopsis, c->summary});
    // serve has no CommandSpec in this list, so its line is written out and has to be changed by
    // hand when its usage changes.
    entries.push_back({"serve IN [--port N]", "a local web page to look around in an image, video or stream"});
    entries.push_back({"--version", "print the version"});
    constexpr size_t kColumn = 25;
    for (const Entry& e : entries) {
        std::string head = "  " + e.synopsis;
        // The same rule as in OptionLine with a wider first column. "  view IN -o OUT" is 16
        // characters and gets 9 spaces; the synopsis of layout is too long, so its summary starts
        // on the next line at column 25.
        if (head.size() + 2 > kColumn)
            text += head + "\n" + Wrap(e.summary, kWidth, kColumn, kColumn) + "\n";
        else
            text += head + std::string(kColumn - head.size(), ' ') + Wrap(e.summary, kWidth, kColumn) + "\n";
    }
    // These numbers restate in words the statuses that RunTool returns, so the two have to change
    // together.
    text += "\n" + Paragraphs("'hemiview COMMAND --help' describes a command. Images are PNG or JPEG. Exit status: "
                              "0 done, 1 failed (a file, a format, no circle found), 2 a command line that cannot "
                              "be used (unknown option, bad number, bad size).");
    return text;
}

}  // namespace hvtool
