// The level command of the tool: a camera's pitch and roll from its picture.
#ifndef HEMIVIEW_TOOLS_LEVEL_COMMAND_H
#define HEMIVIEW_TOOLS_LEVEL_COMMAND_H

#include <string>
#include <vector>

#include "help.h"

namespace hvtool {

const CommandSpec& LevelCommand();
int RunLevel(const std::vector<std::string>& args);

}  // namespace hvtool

#endif
