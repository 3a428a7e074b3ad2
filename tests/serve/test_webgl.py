"""The page of `hemiview serve` dewarping in the browser (WebGL2 through
SwiftShader in headless Chromium), held to the library.

- A table of states (every lens model, every mount, a tilted orientation,
  every layout, nearest and bilinear): the canvas read back equals the
  tool's render of the same frame (`hemiview view|panorama|layout`). The
  geometry is read from a coordinate-coded frame: nearest gives the source
  pixel itself; bilinear gives the source point to 1/16 pixel (ramps of 16
  levels per pixel that wrap every 16 pixels, the wrapping pairs left out).
  The colours are compared on a picture.
- The page's overlay geometry (hemiview-gl.js in double precision) against
  the server's: the tiles' outlines on the fisheye frame (/state's footprint)
  and the steering a fisheye point gives (/point).
- Two browsers on one server steer independently; the server encodes each
  input frame once whatever the number of clients, and what ten clients cost
  it in CPU time is printed next to what one costs.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import numpy

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from serve_support import BIN, OUT, Server, clip_path, make_driver, page_value, sample_path, wait_for

WIDTH, HEIGHT = 640, 480
# The circle of the picture (the sample scene at this size), given to both.
CIRCLE = ["--center", "319.75,239.75", "--radius", "229"]

# The camera options of each row, and the states shown on it: (layout,
# steering values). Together: every lens model and mount, orientations,
# every layout; each row runs with nearest and with bilinear sampling.
TABLE = [
    ([], [("view", {"pan": 30, "tilt": -40, "fov": 70}), ("panorama", {"start": 20}),
          ("quad", {"pan": 10, "tilt": -35, "fov": 80}), ("double-panorama", {"start": 40})]),
    (["--lens", "equisolid", "--lens-fov", "190", "--mount", "floor"],
     [("view", {"pan": 200, "tilt": 35, "fov": 60}), ("panorama", {"start": 300})]),
    (["--lens", "orthographic", "--mount", "wall"],
     [("view", {"pan": 20, "tilt": 10, "fov": 60}), ("quad", {"pan": -30, "tilt": 0, "fov": 50})]),
    (["--lens", "stereographic", "--lens-fov", "200", "--orientation", "10,6,-3"],
     [("view", {"pan": 120, "tilt": -20, "fov": 75}), ("double-panorama", {"start": 15}),
      ("panorama", {"start": 0})]),
    (["--lens", "polynomial", "--focal", "150", "--k", "0.01,-0.002,0.0005,0", "--mount", "wall",
      "--orientation", "0,-20,2"],
     [("view", {"pan": -25, "tilt": -15, "fov": 65}), ("quad", {"pan": 5, "tilt": -10, "fov": 70})]),
]

# The tool's command and options of a layout and its steering values.
COMMANDS = {"view": ["view"], "panorama": ["panorama"], "quad": ["layout", "quad"],
            "double-panorama": ["layout", "double-panorama"]}

READ_JS = """
const c = document.getElementById('view');
const gl = c.getContext('webgl2');
const px = new Uint8Array(c.width * c.height * 4);
gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
let s = '';
for (let i = 0; i < px.length; i += 0x8000) s += String.fromCharCode.apply(null, px.subarray(i, i + 0x8000));
return [c.width, c.height, btoa(s)];
"""


def ffmpeg(args, data=None):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def write_png(path, rgb):
    h, w, _ = rgb.shape
    ffmpeg(["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (w, h), "-i", "pipe:0", path],
           rgb.astype(numpy.uint8).tobytes())


def read_png(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path], stdout=subprocess.PIPE,
                           check=True).stdout.decode().strip().split(",")
    w, h = int(probe[0]), int(probe[1])
    raw = ffmpeg(["-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"])
    return numpy.frombuffer(raw, numpy.uint8).reshape(h, w, 3)


def coded_frame():
    """R = 16 x mod 256, G = 16 y mod 256: a source point to 1/16 pixel
    within its 16-pixel block; B: which block, x's and y's mod 16."""
    y, x = numpy.mgrid[0:HEIGHT, 0:WIDTH]
    return numpy.dstack([(16 * x) % 256, (16 * y) % 256, (x // 16) % 16 + 16 * ((y // 16) % 16)])


def picture_frame():
    """The tool's sample scene at the coded frame's size."""
    path = os.path.join(OUT, "webgl-picture.png")
    if not os.path.exists(path):
        ffmpeg(["-i", sample_path(), "-vf", "scale=%d:%d" % (WIDTH, HEIGHT), path])
    return path


def tool_render(frame, options, layout, values, size, interp, out):
    args = [BIN, *COMMANDS[layout], frame, "-o", out, "--size", "%dx%d" % size, "--interp", interp,
            *(CIRCLE if "--center" not in options else []), *options]
    for key, value in values.items():
        args += ["--%s" % key, repr(value)]
    # (A quad tile that sees nothing of a wall lens's field is black, with a warning.)
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_png(out)


class WebglPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="hemiview-chromium-")
        cls.driver = make_driver(cls.profile)
        cls.driver.set_page_load_timeout(20)
        cls.driver.set_script_timeout(20)
        cls.coded = os.path.join(OUT, "webgl-coded.png")
        write_png(cls.coded, coded_frame())

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def page(self, key, driver=None):
        return page_value(driver or self.driver, key)

    def open(self, server, driver=None):
        d = driver or self.driver
        d.get(server.url)
        wait_for(lambda: (self.page("frames", d) or 0) > 0, 15, what="a first frame drawn")
        self.assertEqual(self.page("renderer", d), "webgl")

    def steer(self, values, driver=None):
        """Steers the page as its controls do and waits for the frame that shows it."""
        d = driver or self.driver
        d.execute_script("window.hemiview.steer(arguments[0]);", values)
        wait_for(lambda: self.page("shownVersion", d) >= self.page("version", d), 10,
                 what="the canvas to show %r" % values)

    def canvas(self, driver=None):
        w, h, data = (driver or self.driver).execute_script(READ_JS)
        rgba = numpy.frombuffer(base64.b64decode(data), numpy.uint8).reshape(h, w, 4)
        return rgba[::-1, :, :3]  # readPixels gives the bottom row first

    def test_states_against_the_tool(self):
        worst_geometry, worst_nearest, worst_colour, states = 0.0, 1.0, 1.0, 0
        for options, shown in TABLE:
            for interp in ("nearest", "bilinear"):
                for frame in (self.coded, picture_frame()):
                    # One tap per pixel: antialiasing has a test of its own.
                    with Server(frame, *CIRCLE, *options, "--interp", interp, "--antialias", "off") as server:
                        self.open(server)
                        status, body, _ = server.get("/camera")
                        camera = json.loads(body)
                        for layout, values in shown:
                            name = "%s %s %s %r" % (" ".join(options) or "default", interp, layout, values)
                            with self.subTest(state=name, frame=os.path.basename(frame)):
                                self.steer(dict(values, layout=layout))
                                got = self.canvas()
                                out = camera["layouts"][layout]["output"]
                                size = (out["width"], out["height"])
                                self.assertEqual(got.shape[:2], (size[1], size[0]))
                                want = tool_render(frame, [*options, "--antialias", "off"], layout, values, size, interp,
                                                   os.path.join(OUT, "webgl-tool.png"))
                                if frame == self.coded:
                                    if interp == "nearest":
                                        same = self.nearest_agreement(got, want, name)
                                        worst_nearest = min(worst_nearest, same)
                                    else:
                                        nearest = tool_render(frame, [*options, "--antialias", "off"], layout, values, size, "nearest",
                                                              os.path.join(OUT, "webgl-tool-nearest.png"))
                                        error = self.geometry_error(got, want, nearest, name)
                                        worst_geometry = max(worst_geometry, error)
                                        self.assertLessEqual(error, 0.25, name)
                                else:
                                    close = numpy.all(numpy.abs(got.astype(int) - want) <= 2, axis=2).mean()
                                    worst_colour = min(worst_colour, close)
                                    self.assertGreaterEqual(close, 0.99, name)
                                    states += interp == "nearest"
                                    if layout == "quad" and interp == "bilinear" and not options:
                                        self.driver.save_screenshot(os.path.join(OUT, "page-webgl-state-quad.png"))
        print("\n  %d states, each nearest and bilinear: geometry within %.3f px (bilinear, coded frame); nearest picks the tool's "
              "source pixel for at least %.2f %% of pixels; colours within 2 levels for at least %.2f %% "
              "of pixels" % (states, worst_geometry, 100 * worst_nearest, 100 * worst_colour))

    def test_minified_pixels_average_their_footprints(self):
        """The panorama of a 2560x1920 frame, which shrinks it up to 3 times
        along its rows and 4 times across them, of a checkerboard of single
        pixels and of the picture: the page averages each pixel's footprint
        as the library does (close to the tool's render, near the board's
        mean); with --antialias off both alias."""
        width, height = 2560, 1920
        circle = ["--center", "1279.5,959.5", "--radius", "916"]
        board = os.path.join(OUT, "webgl-board.png")
        y, x = numpy.mgrid[0:height, 0:width]
        write_png(board, numpy.dstack([255 * ((x + y) % 2)] * 3))
        picture = os.path.join(OUT, "webgl-picture-large.png")
        ffmpeg(["-i", sample_path(), "-vf", "scale=%d:%d" % (width, height), picture])
        steering = {"start": 0}
        off_mean = {}
        for antialias in ("on", "off"):
            for frame in (board, picture):
                options = [*circle, "--antialias", antialias]
                with Server(frame, *options) as server:
                    self.open(server)
                    self.steer(dict(steering, layout="panorama"))
                    got = self.canvas()
                    out = json.loads(server.get("/camera")[1])["layouts"]["panorama"]["output"]
                want = tool_render(frame, options, "panorama", steering, (out["width"], out["height"]), "bilinear",
                                   os.path.join(OUT, "webgl-tool-minified.png"))
                lit = numpy.any(want != 0, axis=2)
                if frame == board:
                    off_mean[antialias] = (float(numpy.abs(got[lit] - 127.5).mean()),
                                           float(numpy.abs(want[lit] - 127.5).mean()))
                if antialias == "on":
                    close = numpy.all(numpy.abs(got.astype(int) - want) <= 4, axis=2).mean()
                    print("\n  %s: %.2f %% of pixels within 4 levels of the tool's" % (os.path.basename(frame), 100 * close))
                    self.assertGreaterEqual(close, 0.97, frame)
        page, tool = off_mean["on"]
        self.assertLessEqual(page, tool + 4)
        self.assertGreaterEqual(min(off_mean["off"]), 4 * max(page, 1))
        print("  the checkerboard: on average %.1f levels from its mean on the page, %.1f in the tool "
              "(%.1f and %.1f without antialiasing)" % (page, tool, *off_mean["off"]))

    def nearest_agreement(self, got, want, name):
        """The share of pixels where got and want (nearest renders of the
        coded frame) take the same source pixel; elsewhere they take
        neighbours (a point at a rounding boundary, computed in single
        precision here and to the exact pixel by the library)."""
        lit_got, lit_want = numpy.any(got != 0, axis=2), numpy.any(want != 0, axis=2)
        self.assertLess((lit_got != lit_want).mean(), 0.005, name)
        both = lit_got & lit_want
        g, w = got.astype(int), want.astype(int)
        for fine, block in ((0, lambda b: b & 15), (1, lambda b: b >> 4)):
            pg = 16 * block(g[:, :, 2]) + g[:, :, fine] // 16
            pw = 16 * block(w[:, :, 2]) + w[:, :, fine] // 16
            apart = numpy.abs((pg - pw + 128) % 256 - 128)
            self.assertLessEqual(int(apart[both].max()), 1, name)
        same = float(numpy.all(got == want, axis=2)[both].mean())
        self.assertGreater(same, 0.98, name)
        return same

    def geometry_error(self, got, want, nearest, name):
        """The largest distance between the source points of got and want
        (bilinear renders of the coded frame), in input pixels; nearest is
        the tool's nearest render, which tells each point's pixel."""
        black = lambda a: numpy.all(a == 0, axis=2)
        lit_got, lit_want = ~black(got), ~black(want)
        # Black where the other is not: only at the rim or the frame's edge.
        self.assertLess((lit_got != lit_want).mean(), 0.005, name)
        g, w = got.astype(int), want.astype(int)
        # A point whose bilinear pair wraps (its block's last pixel and the
        # next block's first) reads nothing: left out. Its nearest pixel is
        # then the first or the last of a block.
        ix, iy = nearest[:, :, 0] // 16, nearest[:, :, 1] // 16
        usable = lit_got & lit_want & (ix != 0) & (ix != 15) & (iy != 0) & (iy != 15)
        self.assertGreater(usable.mean(), 0.3, name)
        dx = ((g[:, :, 0] - w[:, :, 0] + 128) % 256 - 128) / 16.0
        dy = ((g[:, :, 1] - w[:, :, 1] + 128) % 256 - 128) / 16.0
        return float(numpy.hypot(dx, dy)[usable].max())

    def test_overlays_against_the_server(self):
        # The outlines the page draws and the server's footprint, and a
        # click's steering against /point's, for a tilted camera.
        with Server(sample_path(), "--lens", "equisolid", "--orientation", "15,-5,4") as server:
            self.open(server)
            for layout, values in (("view", {"pan": 40, "tilt": -30, "fov": 70}), ("quad", {"pan": 10}),
                                   ("panorama", {"start": 30}), ("double-panorama", {"start": 200})):
                with self.subTest(layout=layout):
                    self.steer(dict(values, layout=layout))
                    server.control(layout=layout, **values)
                    mine = self.driver.execute_script("return window.hemiview.outlines();")
                    theirs = server.state()["footprint"]
                    self.assertEqual([len(t) for t in mine], [len(t) for t in theirs], layout)
                    for a, b in zip(mine, theirs):
                        for la, lb in zip(a, b):
                            self.assertEqual(len(la), len(lb), layout)
                            self.assertLess(numpy.abs(numpy.array(la) - numpy.array(lb)).max(), 0.01, layout)
                    for x, y in ((700, 300), (400, 620), (900, 700)):
                        answer = json.loads(server.get("/point?x=%r&y=%r" % (x, y))[1])
                        steering = self.driver.execute_script(
                            "return window.hemiview.pointAt(arguments[0], arguments[1]);", x, y)
                        for key in steering:
                            self.assertAlmostEqual(steering[key] % 360, answer[key] % 360, places=6,
                                                   msg="%s %s at %r,%r" % (layout, key, x, y))

    def test_controls_steer_the_page_alone(self):
        with Server(sample_path()) as server:
            d = self.driver
            self.open(server)
            view = d.find_element(By.ID, "view")
            pan, tilt = self.page("pan"), self.page("tilt")
            before = self.canvas()
            ActionChains(d).move_to_element(view).click_and_hold().move_by_offset(120, 40) \
                .move_by_offset(60, 20).release().perform()
            wait_for(lambda: self.page("shownVersion") >= self.page("version") > 1, 10, what="the drag shown")
            self.assertNotAlmostEqual(self.page("pan"), pan, places=1)
            self.assertGreater(self.page("tilt"), tilt)
            self.assertGreater((numpy.abs(self.canvas().astype(int) - before) > 24).mean(), 0.25)
            for layout in ("panorama", "double-panorama", "quad", "view"):
                d.find_element(By.ID, "layout-" + layout).click()
                wait_for(lambda: self.page("layout") == layout and
                         self.page("shownVersion") >= self.page("version"), 10, what="layout " + layout)
                out = json.loads(server.get("/camera")[1])["layouts"][layout]["output"]
                size = d.execute_script("const c = document.getElementById('view'); return [c.width, c.height];")
                self.assertEqual(size, [out["width"], out["height"]], layout)
                self.assertEqual(self.page("start") is None, layout in ("view", "quad"), layout)
                self.driver.save_screenshot(os.path.join(OUT, "page-webgl-%s.png" % layout))
            # The server was asked nothing: its state is as it started.
            st = server.state()
            self.assertEqual((st["version"], st["layout"], st["renders"], st["fisheyeEncodes"]), (1, "view", 0, 0))
            self.assertEqual(st["fisheyePngs"], 1)

    def test_two_browsers_steer_independently(self):
        profile = tempfile.mkdtemp(prefix="hemiview-chromium-")
        other = make_driver(profile)
        try:
            with Server(clip_path()) as server:
                self.open(server)
                self.open(server, other)
                self.steer({"layout": "view", "pan": 30, "tilt": -40, "fov": 60})
                self.steer({"layout": "quad", "pan": 200, "tilt": -20, "fov": 90}, other)
                self.assertEqual((self.page("layout"), self.page("pan")), ("view", 30))
                self.assertEqual((self.page("layout", other), self.page("pan", other)), ("quad", 200))
                self.assertNotEqual(self.canvas().shape, self.canvas(other).shape)
                # Both keep taking the video's frames.
                for driver in (self.driver, other):
                    n = self.page("inputs", driver)
                    wait_for(lambda: self.page("inputs", driver) > n + 5, 10, what="video frames in the page")
                self.assertEqual(server.state()["renders"], 0)
        finally:
            other.quit()
            shutil.rmtree(profile, ignore_errors=True)

    def test_ten_clients_cost_the_server_what_one_does(self):
        def cpu_seconds(pid):
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        def measure(server, clients, seconds=4.0):
            readers = [FisheyeReader(server) for _ in range(clients)]
            wait_for(lambda: [r.pump() for r in readers] and all(r.parts for r in readers), 10,
                     what="every client's first fisheye frame")
            state0, cpu0, t0 = server.state(), cpu_seconds(server.proc.pid), time.monotonic()
            end = t0 + seconds
            while time.monotonic() < end:
                for r in readers:
                    r.pump()
            state1, cpu1 = server.state(), cpu_seconds(server.proc.pid)
            for r in readers:
                r.close()
            return (cpu1 - cpu0, state1["inputs"] - state0["inputs"],
                    state1["fisheyeEncodes"] - state0["fisheyeEncodes"], sum(r.parts for r in readers))

        with Server(clip_path()) as server:
            one = measure(server, 1)
            ten = measure(server, 10)
        print("\n  server CPU time over 4 s of a 25 fps video: %.2f s with one fisheye client (%d frames in, "
              "%d encoded), %.2f s with ten (%d frames in, %d encoded, %d parts sent)"
              % (one[0], one[1], one[2], ten[0], ten[1], ten[2], ten[3]))
        for cpu, inputs, encodes, parts in (one, ten):
            # Each input frame is encoded at most once, whatever the clients.
            self.assertLessEqual(encodes, inputs + 1)
            self.assertGreater(encodes, inputs // 2)
        self.assertGreater(ten[3], 5 * ten[2], "the ten clients did not all get the frames")


class FisheyeReader:
    """A client of /fisheye that reads without blocking and counts parts."""

    def __init__(self, server):
        self.sock = socket.create_connection((server.host, server.port), timeout=5)
        self.sock.sendall(("GET /fisheye HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % server.port).encode())
        self.sock.setblocking(False)
        self.parts = 0

    def pump(self):
        try:
            while True:
                data = self.sock.recv(1 << 20)
                if not data:
                    return
                self.parts += data.count(b"--hemiviewframe\r\n")
        except BlockingIOError:
            time.sleep(0.001)
        return True

    def close(self):
        self.sock.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
