// hemiview serve: a local web page to look around in a fisheye image, video
// or raw stream.
#ifndef HEMIVIEW_TOOLS_SERVE_SERVE_H
#define HEMIVIEW_TOOLS_SERVE_SERVE_H

#include <string>
#include <vector>

namespace hvtool {

int RunServe(const std::vector<std::string>& args);
// What `hemiview serve --help` prints: made from its option declarations.
std::string ServeHelp();

}  // namespace hvtool

#endif
