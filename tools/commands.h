// The subcommands of the hemiview tool.
#ifndef HEMIVIEW_TOOLS_COMMANDS_H
#define HEMIVIEW_TOOLS_COMMANDS_H

#include <string>
#include <vector>

namespace hvtool {

// Runs "hemiview ARGS..." and returns the exit code; messages go to stderr,
// results to stdout.
int RunTool(const std::vector<std::string>& args);

// Each takes the arguments after its name and returns the exit code; errors
// are thrown as ToolError.
int RunView(const std::vector<std::string>& args);
int RunPanorama(const std::vector<std::string>& args);
int RunLayout(const std::vector<std::string>& args);
int RunDetect(const std::vector<std::string>& args);
int RunStream(const std::vector<std::string>& args);
int RunSample(const std::vector<std::string>& args);

}  // namespace hvtool

#endif
