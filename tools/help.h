// The options of each command of the tool, declared once: their names (what
// the command line parser accepts) and their help lines (what --help prints)
// come from the same declarations. The camera options are the table of
// camera_options.h; each command adds the options of its own.
#ifndef HEMIVIEW_TOOLS_HELP_H
#define HEMIVIEW_TOOLS_HELP_H

#include <hemiview_camera.h>

#include <string>
#include <vector>

namespace hvtool {

// One option: its long name (with "--"; "--output" is also "-o"), the form
// of its value (nullptr for a flag, which takes none) and its help line.
struct OptionSpec {
    std::string name;
    const char* value;
    std::string help;
};

struct OptionGroup {
    std::string title;  // "View", "Lens, mount and circle", "Output", ...
    std::vector<OptionSpec> options;
    bool camera = false;  // options of the camera table (camera_options.h)
};

// A command: its usage line(s), a sentence on what it does, its options in
// groups, and notes after them (paragraphs; a line that starts with two
// spaces is kept as it is).
struct CommandSpec {
    std::string name;     // "view", "layout", ...
    std::string synopsis; // "view IN -o OUT": the top-level help's list
    std::string summary;  // one line for that list
    std::vector<std::string> usage;
    std::string about;
    std::vector<OptionGroup> groups;
    std::string notes;

    // The names that take a value, and the flags, for Arguments; with a
    // layout kind, of the camera options only those its tiles take.
    std::vector<std::string> Options() const;
    std::vector<std::string> Options(hemiview::LayoutKind kind) const;
    std::vector<std::string> Flags() const;
    // The text --help prints: usage, what it does, the groups, the notes,
    // wrapped to 80 columns.
    std::string Help() const;
};

// The camera options that a layout kind's tiles take, and the lens options
// (lens, mount, orientation, circle, sampling, threads), from the table.
OptionGroup TileOptionGroup(hemiview::LayoutKind kind, const std::string& title);
OptionGroup LensOptionGroup();
// The options of the camera table that are named, in the table's order.
OptionGroup CameraOptionGroup(const std::vector<std::string>& names, const std::string& title);

// The commands' declarations.
const CommandSpec& ViewCommand();
const CommandSpec& PanoramaCommand();
const CommandSpec& LayoutCommand();
const CommandSpec& DetectCommand();
const CommandSpec& StreamCommand();
const CommandSpec& SampleCommand();

// The tool's own help: the commands and their summaries.
std::string ToolHelp();

// Wraps text to width columns, every line after the first indented by
// indent spaces.
std::string Wrap(const std::string& text, size_t width, size_t indent, size_t firstIndent = 0);

}  // namespace hvtool

#endif
