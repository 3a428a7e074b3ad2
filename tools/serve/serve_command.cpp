/*
 * Runs the serve command from its arguments to a clean exit. The options are checked first, then
 * the source is opened and the fisheye circle is taken from the options or found in the first
 * frame. Frames then flow from the source into the viewer, whose callback hands finished parts to
 * the HTTP server, while this thread runs the server's event loop until a signal stops it. Viewer
 * and server need each other, so both are built before either the viewer or the source is started.
 * Shutdown goes from the producer down: the source, then the viewer.
 */
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "args.h"
#include "camera_options.h"
#include "frame_source.h"
#include "help.h"
#include "http_server.h"
#include "image.h"
#include "serve.h"
#include "viewer.h"
#include "view_state.h"

namespace hvtool {

namespace {

// serve's options: its own and the camera table's lens options, declared
// once for the parser and the help.
const CommandSpec& ServeCommand() {
    // Built on the first call and kept for the life of the program, so the parser and the help
    // read the same object.
    static const CommandSpec spec = [] {
        CommandSpec c;
        c.name = "serve";
        c.synopsis = "serve IN";
        c.summary = "a web page to look around in a fisheye image, video or raw stream";
        c.usage = {"hemiview serve IN [--port N] [--listen ADDR] [lens, mount and circle options]",
                   "hemiview serve - --input-size WxH --pix-fmt FMT [options]"};
        c.about = "Serves a web page to look around in a fisheye image (PNG or JPEG), a video file (decoded by "
                  "ffmpeg, played at its own rate and looped) or raw frames on standard input (IN -). Drag on the "
                  "view to pan and tilt, turn the wheel to zoom, click the fisheye overview to look there, and "
                  "switch between the view, the panorama, the double panorama and the quad; each browser renders "
                  "its own view with WebGL2 where it can. Prints the page's URL; stops on ^C (SIGINT) or SIGTERM.";
        c.groups = {{"Serve",
                     {{"--port", "N", "TCP port (default 8080; 0 picks a free one)"},
                      {"--listen", "ADDR",
                       "address to listen on (default 127.0.0.1, this machine only; e.g. 0.0.0.0 opens it to "
                       "the network)"},
                      {"--input-size", "WxH", "IN -: the size of the raw frames"},
                      {"--pix-fmt", "FMT", "IN -: their ffmpeg pixel format (" + RawFormatNames() +
                                               "; YUV in limited range)"}}},
                    LensOptionGroup()};
        return c;
    }();
    return spec;
}

std::string UrlOf(const boost::asio::ip::address& address, unsigned short port) {
    std::string host = address.to_string();
    if (address.is_v6()) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

std::string ServeHelp() { return ServeCommand().Help(); }

int RunServe(const std::vector<std::string>& argv) {
    Arguments args(argv, ServeCommand().Options());
    if (args.help()) {
        std::fputs(ServeCommand().Help().c_str(), stdout);
        return kExitOk;
    }
    if (args.positional().empty()) throw UsageError("needs an input IN (an image, a video file, or - for raw frames)");
    if (args.positional().size() > 1) throw UsageError("takes one input, not '" + args.positional()[1] + "'");
    const std::string& in = args.positional()[0];
    // The lens, mount, circle, sampling and threads; the rest of the
    // description comes from the page's requests.
    const hemiview::CameraDescription description = ParseLensOptions(args);
    // The range matches what a TCP port can hold, so the later conversion to the endpoint's
    // unsigned short loses nothing.
    const int port = args.Integer("--port", 8080, 0, 65535);
    const std::string listen = args.Has("--listen") ? args.Get("--listen") : "127.0.0.1";
    boost::system::error_code bad;
    // The error_code form reports a bad address without throwing. It parses numeric addresses and
    // looks up no names, so "localhost" is refused here.
    const boost::asio::ip::address address = boost::asio::ip::make_address(listen, bad);
    if (bad) throw UsageError("--listen: '" + listen + "' is not an IP address");
    hvserve::RawInput raw;
    if (args.Has("--input-size")) {
        Size size = ParseSize("--input-size", args.Get("--input-size"));
        raw.width = size.width;
        raw.height = size.height;
    }
    if (args.Has("--pix-fmt")) {
        raw.pixFmt = args.Get("--pix-fmt");
        hvserve::RawFormat(raw.pixFmt);
    }

    std::unique_ptr<hvserve::FrameSource> source = hvserve::FrameSource::Open(in, raw);
    const std::string name = in == "-" ? "the first frame of standard input" : in;
    std::optional<hemiview::Circle> detected;
    // Detection runs only when the options leave the circle open, and looks at the first frame
    // alone. A circle found there serves for the whole run.
    if (!hemiview::CircleGiven(description)) {
        detected = hemiview::DetectRoundedCircle(source->FrameOf(source->first()));
        if (!detected)
            throw ToolError("no fisheye circle found in " + name +
                            ": no bright disc with a clear rim on a dark surround (give --center and --radius)");
    }
    hemiview::Circle circle;
    // Values that do not fit the input surface here as std::invalid_argument and are turned into a
    // usage error, as they come from the command line.
    try {
        circle = hemiview::ResolveCircle(description, detected, source->width(), source->height());
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }

    // By default, writing to a pipe or socket whose other end is closed can end the process;
    // ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context io;
    // The viewer's callback needs the server, and the server's constructor needs the viewer. The
    // callback therefore captures this pointer by reference, and it is filled in once the server
    // exists. It must not be called before that.
    hvserve::HttpServer* server = nullptr;
    std::unique_ptr<hvserve::Viewer> viewer;
    try {
        viewer = std::make_unique<hvserve::Viewer>(
            description, circle, source->width(), source->height(), source->format(), source->kind(), source->rate(),
            [&server](hvserve::PartPtr view, hvserve::PartPtr overview, hvserve::PartPtr fisheye) {
                server->Publish(view, overview, fisheye);
            });
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    // Declared after viewer and io, so it is destroyed before them: the server keeps references to
    // both.
    std::unique_ptr<hvserve::HttpServer> http;
    try {
        http = std::make_unique<hvserve::HttpServer>(io, boost::asio::ip::tcp::endpoint(address, port), *viewer,
                                                     address.is_loopback());
    } catch (const boost::system::system_error& error) {
        throw ToolError("cannot listen on " + listen + " port " + std::to_string(port) + ": " + error.code().message() +
                        (error.code() == boost::asio::error::address_in_use
                             ? " (choose another --port, or --port 0 for a free one)"
                             : ""));
    }
    server = http.get();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // An error means that the wait was cancelled, not that a signal came. Otherwise the
    // connections are closed first, then io.stop() makes io.run() below return.
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) return;
        http->Stop();
        io.stop();
    });

    // From here on the callback may run, so server must already be set. The viewer gets the first
    // frame before the source begins to push more.
    viewer->Start(source->first());
    source->Start([&viewer](hvserve::InputFrame frame) { viewer->PushInput(std::move(frame)); });

    std::fprintf(stderr, "hemiview serve: %s, %s %dx%d", in == "-" ? "standard input" : in.c_str(), source->kind(),
                 source->width(), source->height());
    if (source->rate() > 0) std::fprintf(stderr, " at %.3g fps", source->rate());
    std::fprintf(stderr, ", circle %g,%g radius %g; ^C stops\n", circle.centerX, circle.centerY, circle.radius);
    if (!address.is_loopback())
        std::fprintf(stderr, "hemiview serve: listening on %s: reachable from other machines\n", listen.c_str());
    // Only the URL goes to standard output, the messages go to standard error, so a script can
    // read it. The port is the server's own, which matters with --port 0.
    std::printf("%s\n", UrlOf(address, http->port()).c_str());
    // Standard output into a pipe is usually buffered in full; without the flush a reader would
    // wait for the URL until the program ends.
    std::fflush(stdout);

    io.run();

    // The source's callback pushes into the viewer, so the source has to stop first.
    source->Stop();
    viewer->Stop();
    std::fprintf(stderr, "hemiview serve: stopped\n");
    return kExitOk;
}

}  // namespace hvtool
