// The options that view, panorama and stream share, turned into settings.
#ifndef HEMIVIEW_TOOLS_OPTIONS_H
#define HEMIVIEW_TOOLS_OPTIONS_H

#include <string>
#include <vector>

#include "args.h"
#include "image.h"
#include "render.h"

namespace hvtool {

// The option names (with "--") of a view or a panorama render.
std::vector<std::string> RenderOptionNames(Output output);

// --center and --radius where given; what is missing comes from detecting the
// circle in frame. source names the frame in messages.
Circle ResolveCircle(const Arguments& args, const Image& frame, const std::string& source);

// --size (or the default), --interp; checked against the input and circle.
RenderSettings ResolveSettings(const Arguments& args, Output output, int inputWidth, int inputHeight,
                               const Circle& circle);

// --pan, --tilt, and --zoom or --fov (not both).
ViewDirection ResolveDirection(const Arguments& args, const RenderSettings& settings, int inputWidth,
                               const Circle& circle);

// Parses every given option of RenderOptionNames once, so a bad number is
// reported before any file is read.
void CheckOptionSyntax(const Arguments& args);

}  // namespace hvtool

#endif
