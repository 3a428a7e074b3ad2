// hemiview serve in a build without Boost.Beast.
#include "image.h"
#include "serve.h"

namespace hvtool {

std::string ServeHelp() {
    return "usage: hemiview serve IN [...]\n\nThis build of hemiview has no serve: it was built without Boost (Debian: "
           "libboost-dev).\n";
}

int RunServe(const std::vector<std::string>&) {
    throw ToolError("this build has no serve: rebuild with Boost (Debian: libboost-dev)");
}

}  // namespace hvtool
