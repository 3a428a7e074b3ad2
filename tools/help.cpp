#include "commands.h"

namespace hvtool {

#define HV_LENS_OPTIONS                                                                              \
    "Lens, mount and circle:\n"                                                                      \
    "  --lens MODEL      equidistant (default), equisolid, orthographic, stereographic,\n"            \
    "                    polynomial, or classic: the processor's own model, rendered by\n"           \
    "                    the processor itself, byte for byte\n"                                      \
    "  --lens-fov DEG    the lens's field of view: the circle's rim is DEG/2 from the\n"             \
    "                    axis (default 180; at most 180 for orthographic)\n"                         \
    "  --focal F         polynomial lens: r = F t (1 + K1 t^2 + K2 t^4 + K3 t^6 + K4 t^8),\n"        \
    "  --k K1,K2,K3,K4   t the ray's angle from the axis in radians, F in pixels\n"                  \
    "  --mount MOUNT     ceiling (default: looking down, image top north), floor\n"                  \
    "                    (looking up), wall (looking level, image top up)\n"                         \
    "  --orientation YAW,PITCH,ROLL\n"                                                               \
    "                    the camera as installed, turned from its mount's ideal pose in\n"          \
    "                    degrees (default 0,0,0; a wall camera at 0,-20,0 looks 20 down)\n"        \
    "  --center X,Y      centre of the fisheye circle in input pixels (fractions allowed)\n"        \
    "  --radius R        radius of the circle in input pixels; what of the circle is not\n"         \
    "                    given is found in IN, as 'hemiview detect' prints it\n"                     \
    "  --interp MODE     nearest or bilinear (default bilinear)\n"                                   \
    "  --threads N       threads that render (default: one per core)\n"

#define HV_OUTPUT_OPTIONS                                                                            \
    "Output:\n"                                                                                      \
    "  -o, --output OUT  the file to write, never IN itself; - for standard output\n"                \
    "  --format FMT      png or jpg (default: from OUT's name; png for -)\n"                          \
    "  --quality Q       JPEG quality, 1 to 100 (default 90)\n"

#define HV_FILES                                                                                     \
    "IN is a PNG or JPEG file, a pipe, or - for standard input; at most 32767 pixels\n"            \
    "a side. Gray, gray + alpha, RGB and RGBA stay as they are (JPEG drops\n"                       \
    "alpha); 16-bit PNGs are scaled to 8 bits; a JPEG's EXIF orientation is applied,\n"             \
    "so the frame is dewarped as a viewer shows it. OUT is replaced only once it is\n"              \
    "complete; a symbolic link is written through, the file keeps its permissions.\n"               \
    "Angles are degrees: pan clockwise from north seen from above (0 north, 90 east,\n"           \
    "image top is north for ceiling and floor mounts), tilt the elevation (0 the\n"                \
    "horizon, -90 straight down). A result that sees nothing of the lens's field is\n"           \
    "written black, with a warning on stderr.\n"

const char* const kToolHelp =
    "Usage: hemiview COMMAND [OPTIONS]\n"
    "\n"
    "Dewarps the frames of a circular fisheye camera: true-perspective views and\n"
    "panoramas in degrees, from an equidistant 180-degree lens on a ceiling unless\n"
    "told otherwise.\n"
    "\n"
    "Commands:\n"
    "  view IN -o OUT         render a view (pan, tilt, field of view)\n"
    "  panorama IN -o OUT     unroll the circle into a panorama\n"
    "  layout quad|double-panorama IN -o OUT\n"
    "                         four views, or two half-turn panoramas, in one image\n"
    "  stream view|panorama|layout ...\n"
    "                         dewarp raw frames from standard input to standard output\n"
    "  detect IN [--json]     find the fisheye circle, print its centre and radius\n"
    "  sample -o FILE         write a synthetic fisheye frame to try the others on\n"
    "  serve IN [--port N]    a local web page to look around in an image, video or stream\n"
    "  --version              print the version\n"
    "\n"
    "'hemiview COMMAND --help' describes a command. Images are PNG or JPEG.\n"
    "Exit status: 0 done, 1 failed (a file, a format, no circle found),\n"
    "2 a command line that cannot be used (unknown option, bad number, bad size).\n";

const char* const kViewHelp =
    "Usage: hemiview view IN -o OUT [--lens MODEL] [--lens-fov DEG] [--focal F --k K1,K2,K3,K4]\n"
    "                     [--mount MOUNT] [--center X,Y] [--radius R] [--pan DEG] [--tilt DEG]\n"
    "                     [--fov DEG] [--ptz PAN,TILT,ZOOM] [--size WxH] [--interp MODE]\n"
    "                     [--threads N] [--format FMT] [--quality Q]\n"
    "\n"
    "Renders the true-perspective picture a level pinhole camera at the lens would\n"
    "see, looking in the direction pan, tilt.\n"
    "\n"
    "View:\n"
    "  --pan DEG         azimuth of the view's centre, clockwise from north (default 0)\n"
    "  --tilt DEG        elevation of the view's centre: 0 the horizon, -90 straight\n"
    "                    down (default -45)\n"
    "  --fov DEG         horizontal field of view, between 0 and 180 (default 90)\n"
    "  --ptz P,T,Z       --lens classic only: the processor's raw pan, tilt and zoom\n"
    "                    (pan in degrees, 90 tilt units make 30 degrees, zoom the focal\n"
    "                    length in radii), instead of --pan, --tilt and --fov, which a\n"
    "                    classic view otherwise converts to these\n"
    "  --size WxH        size of the view (default: half the input's width and height);\n"
    "                    a classic view is at most the input's size and leaves an odd\n"
    "                    last column or row black\n"
    "\n" HV_LENS_OPTIONS "\n" HV_OUTPUT_OPTIONS "\n" HV_FILES;

const char* const kPanoramaHelp =
    "Usage: hemiview panorama IN -o OUT [lens, mount and circle options] [--start DEG]\n"
    "                         [--span DEG] [--elevation LOW,HIGH]\n"
    "                         [--projection equirectangular|cylindrical] [--size WxH]\n"
    "                         [--interp MODE] [--threads N] [--format FMT] [--quality Q]\n"
    "\n"
    "Unrolls the circle into a panorama: column i of W looks at azimuth\n"
    "START + SPAN (i + 0.5) / W, the rows run from elevation HIGH at the top to LOW.\n"
    "\n"
    "Panorama:\n"
    "  --start DEG       azimuth of the left edge, clockwise from north (default 0; a\n"
    "                    wall mount's default is the lens's field centred on north)\n"
    "  --span DEG        azimuths covered, up to 360 (default 360)\n"
    "  --elevation L,H   elevations covered (default: ceiling from the horizon, or the\n"
    "                    rim if it is lower, down to -60, where a ring of the circle has\n"
    "                    half the horizon's length; floor mirrored; wall -60 to 60)\n"
    "  --projection P    equirectangular (rows in equal steps of elevation, default) or\n"
    "                    cylindrical (equal steps of tan(elevation))\n"
    "  --size WxH        default: the circle's resolution kept, one column per pixel of\n"
    "                    arc on the ring of the elevation nearest the horizon, rows as\n"
    "                    many pixels as the range spans along the radius\n"
    "With --lens classic it is the processor's panorama: rows are equal steps of lens\n"
    "angle from 76.5 to 9 degrees, columns turn clockwise from the image's right\n"
    "(+x); at most (and by default) trunc(4.178 R) x R, and a smaller size crops the\n"
    "turn and the band unless it divides them.\n"
    "\n" HV_LENS_OPTIONS "\n" HV_OUTPUT_OPTIONS "\n" HV_FILES;

const char* const kLayoutHelp =
    "Usage: hemiview layout quad|double-panorama IN -o OUT [lens, mount and circle options]\n"
    "                       [--pan DEG] [--tilt DEG] [--fov DEG] (quad) [--start DEG]\n"
    "                       [--elevation LOW,HIGH] (double-panorama)\n"
    "                       [--projection P] [--size WxH] [--interp MODE] [--threads N]\n"
    "                       [--format FMT] [--quality Q]\n"
    "\n"
    "Several tiles in one image.\n"
    "  quad              2 x 2 views, each half the image's width and height, at pans\n"
    "                    PAN, +90, +180, +270 in reading order (--pan, default 0, is the\n"
    "                    top left view's; --start is another name of it), common --tilt (default\n"
    "                    -45) and --fov (default 90, each tile's own horizontal field);\n"
    "                    default size: the input's (four views of the default size)\n"
    "  double-panorama   two panoramas, one above the other: azimuths [START, START+180)\n"
    "                    on top, [START+180, START+360) below, both over the whole\n"
    "                    --elevation range; default size: each half the default\n"
    "                    panorama's width over 180 degrees\n"
    "\n" HV_LENS_OPTIONS "\n" HV_OUTPUT_OPTIONS "\n" HV_FILES;

const char* const kDetectHelp =
    "Usage: hemiview detect IN [--json]\n"
    "\n"
    "Finds the fisheye circle of the PNG or JPEG image IN: the bright disc on the\n"
    "dark surround, also when the frame cuts it off at the top and bottom, when it\n"
    "is off centre, darker towards its rim, noisy or JPEG-compressed. Prints one\n"
    "line, in whole input pixels as the other commands use the circle they find:\n"
    "\n"
    "  center X,Y radius R\n"
    "\n"
    "  --json            print {\"center\": [X, Y], \"radius\": R, \"width\": W,\n"
    "                    \"height\": H} instead, centre and radius to 0.01 pixel\n"
    "\n"
    "Exit status 1 when no circle shows.\n";

const char* const kStreamHelp =
    "Usage: hemiview stream view|panorama|layout quad|double-panorama --input-size WxH\n"
    "                       --pix-fmt FMT [options of that command, without -o]\n"
    "                       [--sweep DEG | --path FILE]\n"
    "\n"
    "Reads raw frames from standard input and writes each dewarped frame, in the\n"
    "same pixel format, to standard output, so that it sits between two ffmpeg\n"
    "processes (-f rawvideo).\n"
    "\n"
    "  --input-size WxH  size of the input frames (required)\n"
    "  --pix-fmt FMT     ffmpeg's name of the frames' format (required): gray, rgb24,\n"
    "                    bgr24, rgba, bgra, argb, abgr, rgb0, bgr0, 0rgb, 0bgr,\n"
    "                    yuv420p, nv12, nv21\n"
    "  --color-range R   YUV frames: limited (video range, Y 16 to 235; default) or full\n"
    "  --sweep DEG       views and quads: turn the pan by DEG from frame to frame\n"
    "  --path FILE       views and quads (PAN a quad's first view's): a tour, lines\n"
    "                    'FRAME PAN TILT FOV' (frame\n"
    "                    numbers from 0, increasing; '#' starts a comment); between keys\n"
    "                    the angles are interpolated linearly (pan as given: 0 to 360\n"
    "                    is a full turn), before the first key and after the last they\n"
    "                    hold\n"
    "\n"
    "The output frames have --size, or the command's default size; give --size so\n"
    "the next program knows it. Where --center or --radius is missing, the circle is\n"
    "found in the first frame that shows one, within the first 100 frames; the\n"
    "frames before it (a fade-in from black) are written black. Maps are computed\n"
    "once and replayed while the view stays the same. Frames and fps are shown on\n"
    "stderr when it is a terminal. Ends with status 0 at the end of the input,\n"
    "after a short last frame (reported, not written) and when the reader closes\n"
    "the output; with status 1 when the input ends before its first whole frame\n"
    "(an empty input too).\n";

const char* const kSampleHelp =
    "Usage: hemiview sample -o FILE [--size WxH] [--center X,Y] [--radius R]\n"
    "                       [--lens MODEL] [--lens-fov DEG] [--format FMT] [--quality Q]\n"
    "\n"
    "Writes a synthetic fisheye frame: a room of checkerboards and coloured walls\n"
    "seen from the middle of its ceiling, through the lens formulas themselves, so\n"
    "that views with the same lens show its edges straight. The floor (a black and\n"
    "white checkerboard with a yellow border) lies around the centre; north (image\n"
    "top) a wall of light panels, east a green-blue one, south brown tiles, west a\n"
    "red checkerboard.\n"
    "\n"
    "  -o, --output FILE  the file to write (PNG or JPEG by its name, or --format)\n"
    "  --size WxH         size of the frame (default 1280x960)\n"
    "  --center X,Y       centre of the circle (default: the frame's centre)\n"
    "  --radius R         radius of the circle (default: a little under half the\n"
    "                     shorter side)\n"
    "  --lens MODEL       equidistant (default), equisolid, orthographic or\n"
    "                     stereographic\n"
    "  --lens-fov DEG     the lens's field of view (default 180)\n";

}  // namespace hvtool
