"""`hemiview serve` over plain HTTP: what it serves and refuses, its limits,
its load behaviour, its sources, its geometry and its way of stopping."""
import json
import math
import os
import re
import signal
import socket
import struct
import statistics
import subprocess
import time
import unittest

from serve_support import BIN, Server, Stream, clip_path, sample_path, wait_for


def raw_exchange(server, data, timeout=6):
    """Sends data on a fresh connection; returns what comes back until the
    server closes it (or b"" when it closes without a word). Fails if the
    connection stays open longer than timeout."""
    sock = server.connect(timeout=timeout)
    try:
        try:
            sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        received = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                break
            except socket.timeout:
                raise AssertionError("the server kept the connection open")
            if not chunk:
                break
            received += chunk
        else:
            raise AssertionError("the server kept the connection open")
        return received
    finally:
        sock.close()


def status_of(reply):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", reply)
    return int(match.group(1)) if match else None


def listening_addresses(port):
    """The local addresses of listening TCP sockets on port, from /proc."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            address, hex_port = fields[1].split(":")
            if int(hex_port, 16) == port and fields[3] == "0A":  # LISTEN
                found.append(address)
    return found


def children_of(pid):
    """The child processes of pid, started from any of its threads."""
    children = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return children


# ---- an independent evaluation of the camera conventions (ceiling mount,
# equidistant lens of 180 degrees): image right = east, image top = north,
# the lens axis straight down ----

def ceiling_point_to_angles(x, y, cx, cy, radius):
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    theta = r / radius * (math.pi / 2)
    phi = math.atan2(dy, dx)
    cam = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
    east, north, up = cam[0], -cam[1], -cam[2]
    pan = math.degrees(math.atan2(east, north)) % 360
    tilt = math.degrees(math.asin(max(-1, min(1, up))))
    return pan, tilt


def view_ray(pan, tilt, fov, width, height, u, v):
    p, t = math.radians(pan), math.radians(tilt)
    forward = (math.sin(p) * math.cos(t), math.cos(p) * math.cos(t), math.sin(t))
    right = (math.cos(p), -math.sin(p), 0.0)
    up = (right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
          right[0] * forward[1] - right[1] * forward[0])
    f = (width / 2) / math.tan(math.radians(fov) / 2)
    a, b = (u - (width - 1) / 2) / f, (v - (height - 1) / 2) / f
    return tuple(forward[i] + a * right[i] - b * up[i] for i in range(3))


def ceiling_project(ray, cx, cy, radius):
    east, north, up = ray
    cam = (east, -north, -up)
    length = math.sqrt(sum(c * c for c in cam))
    theta = math.acos(cam[2] / length)
    phi = math.atan2(cam[1], cam[0])
    r = radius * theta / (math.pi / 2)
    return cx + r * math.cos(phi), cy + r * math.sin(phi)


class RequestsTest(unittest.TestCase):
    """One server on the sample for the tests that do not stop it."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(sample_path())

    @classmethod
    def tearDownClass(cls):
        # 0: stopped cleanly, and under the sanitizers also without a fault or leak.
        code = cls.server.stop()
        if code != 0:
            raise AssertionError("serve ended with %s: %s" % (code, cls.server.proc.stderr.read()[-4000:]))

    def setUp(self):
        self.assertIsNone(self.server.proc.poll(), "the server died")

    def tearDown(self):
        # Whatever a test sent, the server still answers.
        self.assertIsNone(self.server.proc.poll(), "the server died")
        status, _, _ = self.server.get("/state")
        self.assertEqual(status, 200)

    def test_listens_on_loopback_only(self):
        self.assertTrue(self.server.url.startswith("http://127.0.0.1:"), self.server.url)
        self.assertEqual(listening_addresses(self.server.port), ["0100007F"])

    def test_page_and_assets(self):
        for path, kind in (("/", "text/html"), ("/app.js", "text/javascript"), ("/style.css", "text/css")):
            status, body, response = self.server.get(path)
            self.assertEqual(status, 200, path)
            self.assertTrue(response.getheader("Content-Type").startswith(kind), path)
            self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
            self.assertGreater(len(body), 100, path)
        _, page, response = self.server.get("/")
        self.assertIn("default-src 'none'", response.getheader("Content-Security-Policy"))
        for element in (b'id="view"', b'id="overview"', b'id="layout-view"', b'id="layout-panorama"',
                        b'id="layout-double-panorama"', b'id="layout-quad"'):
            self.assertIn(element, page)

    def test_every_other_path_is_404(self):
        for path in ("/index.html", "/etc/passwd", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                     "//etc/passwd", "/app.js/", "/APP.JS", "/style.css%00", "/tools/web/app.js",
                     "/favicon.ico", "/state/", "/controls", "/" + "a" * 2000, "*"):
            status, _, _ = self.server.get(path)
            self.assertEqual(status, 404, path)

    def test_only_get(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD", "TRACE", "CONNECT"):
            for path in ("/", "/control?pan=10", "/stream", "/state"):
                target = "127.0.0.1:1" if method == "CONNECT" else path
                reply = raw_exchange(self.server, ("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                                                   % (method, target)).encode())
                self.assertIn(status_of(reply), (404, None), (method, path))
        # The state did not move.
        self.assertNotEqual(self.server.state()["pan"], 10)

    def test_host_headers_checked(self):
        port = self.server.port
        cases = [
            # (Host header lines, HTTP version, status)
            (["Host: evil.example"], "1.1", 403),
            (["Host: evil.example:%d" % port], "1.1", 403),
            (["Host: 127.0.0.1.evil.example"], "1.1", 403),
            (["Host: [::2]:80"], "1.1", 403),
            (["Host: localhost:abc"], "1.1", 403),
            (["Host: evil.example"], "1.0", 403),
            (["Host: 127.0.0.1:%d" % port], "1.1", 200),
            (["Host: localhost:%d" % port], "1.1", 200),
            (["Host: localhost"], "1.1", 200),
            (["Host: [::1]:%d" % port], "1.1", 200),
            ([], "1.0", 200),
            # HTTP/1.1 asks for exactly one Host header with a name in it.
            ([], "1.1", 400),
            (["Host:"], "1.1", 400),
            (["Host:   "], "1.1", 400),
            (["Host: 127.0.0.1", "Host: evil.example"], "1.1", 400),
            (["Host: 127.0.0.1", "host: 127.0.0.1"], "1.1", 400),
            (["Host: evil.example", "Host: 127.0.0.1"], "1.1", 400),
            (["Host: 127.0.0.1", "Host: evil.example"], "1.0", 400),
        ]
        for lines, version, status in cases:
            request = "GET /state HTTP/%s\r\n%sConnection: close\r\n\r\n" % (
                version, "".join(line + "\r\n" for line in lines))
            reply = raw_exchange(self.server, request.encode())
            self.assertEqual(status_of(reply), status, (lines, version))

    def test_control_parameters_validated(self):
        before = self.server.state()
        bad = ["pan=abc", "pan=nan", "pan=NaN", "pan=inf", "pan=-inf", "pan=1e999", "pan=0x10", "pan=",
               "pan=1,2", "pan=%2010", "pan=%", "pan=10&pan=20", "tilt=90.01", "tilt=-91", "fov=0", "fov=180",
               "fov=-10", "layout=fisheye", "layout=", "layout=VIEW", "zoom=2", "pan", "=5", "&", "pan=10&",
               "pan=1e-400x", "tilt=" + "9" * 400, "layout=panorama&span=400", "layout=panorama&low=5",
               "layout=panorama&elevation=10,-10", "layout=panorama&elevation=-10", "layout=panorama&projection=x",
               "layout=double-panorama&span=90", "layout=quad&start=10&pan=20", "size=0x0", "size=1921x100",
               "size=big", "layout=panorama&projection=cylindrical&elevation=-90,0"]
        for query in bad:
            status, body, _ = self.server.get("/control?" + query)
            self.assertEqual(status, 400, query)
            self.assertTrue(body.strip(), query)
        after = self.server.state()
        for key in ("pan", "tilt", "fov", "layout", "version", "output"):
            self.assertEqual(after[key], before[key], key)
        for query in ("pan", "pan=1", "tilt=1", "x=1&y=z", "x=1", "x=-1&y=1", "x=1280&y=1", "x=1&y=959.5",
                      "x=nan&y=1", "x=1&y=2&z=3"):
            status, _, _ = self.server.get("/point?" + query)
            self.assertEqual(status, 400, query)
        for path in ("/state?x=1", "/?a=1", "/app.js?v=2", "/stream?overview=2", "/stream?x=1"):
            status, _, _ = self.server.get(path)
            self.assertEqual(status, 400, path)

    def test_control_applies_the_descriptions_values(self):
        state = self.server.control(pan="-90", tilt="-30.5", fov="60", layout="quad")
        self.assertEqual((state["pan"], state["tilt"], state["fov"], state["layout"]), (-90, -30.5, 60, "quad"))
        self.assertEqual(len(state["footprint"]), 4)
        self.assertEqual(state["output"], {"width": 1280, "height": 960})
        state = self.server.control(pan="360", layout="view")
        self.assertEqual((state["pan"], state["layout"]), (360, "view"))
        version = state["version"]
        self.assertEqual(self.server.control(pan="360")["version"], version, "no change, no new version")
        for extreme in ({"tilt": "-90"}, {"tilt": "90"}, {"fov": "0.5"}, {"fov": "179.5"}):
            self.server.control(**extreme)
        # A panorama steered by its start, its elevations as a pair; the size
        # given, then serve's own again.
        state = self.server.control(layout="panorama", start="30", elevation="-70,-10", projection="cylindrical")
        self.assertEqual((state["start"], state["span"], state["low"], state["high"], state["projection"]),
                         (30, 360, -70, -10, "cylindrical"))
        self.assertEqual(len(state["footprint"]), 1)
        state = self.server.control(size="400x100")
        self.assertEqual((state["output"], state["size"]), ({"width": 400, "height": 100}, "400x100"))
        state = self.server.control(size="auto", span="90")
        self.assertEqual(state["size"], "auto")
        self.assertLess(state["output"]["width"], 1920)
        self.assertAlmostEqual(state["degreesPerPixel"], 90 / state["output"]["width"])
        state = self.server.control(layout="double-panorama", start="100")
        self.assertEqual((len(state["footprint"]), state["start"], state["span"]), (2, 100, 180))
        self.server.control(layout="view", pan="0", tilt="-45", fov="90")

    def test_point_is_the_lens_geometry(self):
        st = self.server.state()
        cx, cy, radius = st["circle"]["x"], st["circle"]["y"], st["circle"]["radius"]
        for x, y in ((cx + radius / 2, cy), (cx, cy - radius * 0.8), (cx - 100.25, cy + 170.5), (cx + 3, cy + 4)):
            status, body, _ = self.server.get("/point?x=%r&y=%r" % (x, y))
            self.assertEqual(status, 200, (x, y))
            answer = json.loads(body)
            pan, tilt = ceiling_point_to_angles(x, y, cx, cy, radius)
            self.assertAlmostEqual(answer["tilt"], tilt, places=6)
            self.assertAlmostEqual((answer["pan"] - pan + 180) % 360 - 180, 0, places=6)
        # Inside the frame but outside the circle.
        status, body, _ = self.server.get("/point?x=5&y=5")
        self.assertEqual(status, 400)
        self.assertIn(b"outside the fisheye circle", body)
        # A panorama puts what was clicked at its centre: its start half a span before.
        self.server.control(layout="panorama", span="120")
        x, y = cx + radius / 2, cy
        answer = json.loads(self.server.get("/point?x=%r&y=%r" % (x, y))[1])
        pan, _ = ceiling_point_to_angles(x, y, cx, cy, radius)
        self.assertAlmostEqual(answer["start"], pan - 60, places=6)
        self.server.control(layout="view", pan="0", tilt="-45")

    def test_footprint_is_the_view_border_on_the_lens(self):
        st = self.server.control(pan="30", tilt="-50", fov="70", layout="view")
        cx, cy, radius = st["circle"]["x"], st["circle"]["y"], st["circle"]["radius"]
        w, h = st["output"]["width"], st["output"]["height"]
        (line,) = st["footprint"][0]  # all of this view lies inside the lens's field: one closed line
        self.assertEqual(line[0], line[-1])
        steps = (len(line) - 1) // 4
        # Corners, clockwise from the top left: the centres of the corner pixels.
        corners = [(0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1)]
        for k, (u, v) in enumerate(corners):
            x, y = ceiling_project(view_ray(30, -50, 70, w, h, u, v), cx, cy, radius)
            self.assertAlmostEqual(line[k * steps][0], x, delta=2e-3)
            self.assertAlmostEqual(line[k * steps][1], y, delta=2e-3)
        # A view that looks over the horizon leaves the lens's field: the outline breaks.
        st = self.server.control(tilt="20", fov="120")
        self.assertGreater(len(st["footprint"][0]), 0)
        for line in st["footprint"][0]:
            for x, y in line:
                self.assertLessEqual(math.hypot(x - cx, y - cy), radius + 1e-3)
        self.server.control(pan="0", tilt="-45", fov="90")

    def test_frame_png_is_the_output_as_it_is_now(self):
        for params in ({"layout": "view", "pan": "20"}, {"layout": "panorama"}, {"layout": "quad"},
                       {"layout": "view", "size": "321x123"}):
            state = self.server.control(**params)
            status, body, response = self.server.get("/frame.png", timeout=20)
            self.assertEqual(status, 200, body)
            self.assertEqual(response.getheader("Content-Type"), "image/png")
            self.assertEqual(body[:8], b"\x89PNG\r\n\x1a\n")
            width, height = struct.unpack(">II", body[16:24])  # the IHDR chunk
            self.assertEqual((width, height), (state["output"]["width"], state["output"]["height"]), params)
        self.server.control(size="auto", pan="0")
        for path in ("/frame.png?x=1", "/frame.png?format=png"):
            status, body, _ = self.server.get(path)
            self.assertEqual(status, 400, path)

    def test_oversized_requests_closed(self):
        cases = {
            "long header": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n",
            "many headers": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-A: b\r\n" * 3000 + b"\r\n",
            "long target": b"GET /control?pan=" + b"1" * 10000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "body": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n0123456789",
            "big body": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n" + b"x" * 1000,
            "chunked body": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        }
        for name, request in cases.items():
            reply = raw_exchange(self.server, request)
            self.assertIn(status_of(reply), (None, 400, 413, 414, 431), name)

    def test_malformed_http_closed(self):
        cases = [b"\x00\x01\x02\x03" * 64 + b"\r\n\r\n", b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"GET /\r\n\r\n",
                 b"GET / HTTP/1.1\r\nno colon here\r\n\r\n", b"GET / HTTP/1.1\r\n: empty name\r\n\r\n",
                 b"GET / HTTP/x.y\r\n\r\n", b"GET / FTP/1.0\r\n\r\n", b"\r\n\r\n\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                 "GET /\u00e9 HTTP/1.1\r\n\r\n".encode(), b"GET / HTTP/1.1\nHost: a\n\n"]
        for request in cases:
            reply = raw_exchange(self.server, request)
            self.assertIn(status_of(reply), (None, 400, 404), request[:40])

    def test_slow_request_dropped(self):
        # A request that never ends is dropped after the server's read time-out (5 s).
        sock = self.server.connect(timeout=9)
        try:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            start = time.monotonic()
            for _ in range(3):
                time.sleep(1)
                try:
                    sock.sendall(b"X-Drip: 1\r\n")
                except OSError:
                    break
            self.assertEqual(sock.recv(100), b"")
            self.assertLess(time.monotonic() - start, 8)
        finally:
            sock.close()

    def test_kept_alive_connection_serves_several_requests(self):
        sock = self.server.connect()
        try:
            for path in ("/state", "/control?fov=80", "/control?fov=90", "/app.js"):
                sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
                head = b""
                while b"\r\n\r\n" not in head:
                    head += sock.recv(1)
                self.assertEqual(status_of(head), 200, path)
                length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
                body = b""
                while len(body) < length:
                    body += sock.recv(length - len(body))
        finally:
            sock.close()

    def test_stream_clients_bounded(self):
        streams = [Stream(self.server) for _ in range(16)]
        try:
            for s in streams:
                self.assertEqual(s.status, 200)
            extra = Stream(self.server)
            self.assertEqual(extra.status, 503)
            extra.close()
            streams.pop().close()
            wait_for(lambda: self.server.state()["clients"] == 15, 5, what="a client to leave")
            again = Stream(self.server)
            self.assertEqual(again.status, 200)
            again.part()
            streams.append(again)
        finally:
            for s in streams:
                s.close()
        wait_for(lambda: self.server.state()["clients"] == 0, 5, what="all clients to leave")

    def test_connections_bounded(self):
        idle = []
        try:
            for _ in range(128):
                idle.append(self.server.connect())
            reply = raw_exchange(self.server, b"GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=3)
            self.assertEqual(status_of(reply), 503)
        finally:
            for s in idle:
                s.close()
        # Closed connections free their places.
        wait_for(lambda: self.server.get("/state")[0] == 200, 5, what="places to free")

    def test_stream_of_the_still_image(self):
        stream = Stream(self.server, "?overview=1")
        try:
            self.assertIn(b"multipart/x-mixed-replace; boundary=hemiviewframe", stream.head)
            kinds = {}
            for _ in range(4):
                headers, jpeg = stream.part()
                kinds.setdefault(headers["x-kind"], []).append(int(headers["x-frame"]))
            self.assertIn("overview", kinds)
            self.assertIn("view", kinds)
            self.assertEqual(kinds["view"], sorted(kinds["view"]))
        finally:
            stream.close()


class VideoTest(unittest.TestCase):
    """The video clip: its rate, shared frames, view changes, slow clients."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(clip_path())
        cls.rate = cls.server.state()["input"]["rate"]

    @classmethod
    def tearDownClass(cls):
        # 0: stopped cleanly, and under the sanitizers also without a fault or leak.
        code = cls.server.stop()
        if code != 0:
            raise AssertionError("serve ended with %s: %s" % (code, cls.server.proc.stderr.read()[-4000:]))

    def test_plays_at_its_own_rate(self):
        self.assertAlmostEqual(self.rate, 25, places=3)
        stream = Stream(self.server)
        try:
            stream.part()
            start, seqs = time.monotonic(), set()
            while time.monotonic() - start < 3:
                headers, _ = stream.part()
                seqs.add(int(headers["x-frame"]))
            fps = len(seqs) / (time.monotonic() - start)
            print("\n  video of %.0f fps streamed at %.1f fps" % (self.rate, fps))
            self.assertLess(fps, self.rate * 1.15)
            self.assertGreater(fps, self.rate * 0.5)
        finally:
            stream.close()

    def test_nothing_rendered_without_clients(self):
        wait_for(lambda: self.server.state()["clients"] == 0, 5, what="no clients")
        # A render begun for the last client may still end; then none.
        last = [self.server.state()["renders"]]

        def settled():
            time.sleep(0.3)
            now = self.server.state()["renders"]
            same, last[0] = now == last[0], now
            return same
        wait_for(settled, 5, what="the renders to stop")
        before = last[0]
        time.sleep(0.5)
        self.assertEqual(self.server.state()["renders"], before)
        stream = Stream(self.server)
        try:
            stream.part()
            stream.part()
            self.assertGreater(self.server.state()["renders"], before)
        finally:
            stream.close()

    def test_overview_only_for_its_clients(self):
        plain = Stream(self.server)
        try:
            for _ in range(3):
                self.assertEqual(plain.part()[0]["x-kind"], "view")
            before = self.server.state()["overviews"]
            for _ in range(10):
                self.assertEqual(plain.part()[0]["x-kind"], "view")
            self.assertLessEqual(self.server.state()["overviews"], before + 1)
            both = Stream(self.server, "?overview=1")
            try:
                kinds = [both.part()[0]["x-kind"] for _ in range(12)]
                self.assertIn("overview", kinds)
                self.assertIn("view", kinds)
            finally:
                both.close()
        finally:
            plain.close()

    def test_frames_rendered_once_and_shared(self):
        streams = [Stream(self.server) for _ in range(4)]
        try:
            before = self.server.state()
            got = [{} for _ in streams]
            end = time.monotonic() + 2
            while time.monotonic() < end:
                for s, frames in zip(streams, got):
                    headers, jpeg = s.part()
                    frames[int(headers["x-frame"])] = jpeg
            after = self.server.state()
            common = set(got[0]).intersection(*got[1:])
            self.assertGreater(len(common), 10)
            for seq in common:
                self.assertTrue(all(g[seq] == got[0][seq] for g in got), seq)
            renders = after["renders"] - before["renders"]
            frames = after["frames"] - before["frames"]
            self.assertLessEqual(renders, frames + 1, "a frame was rendered for each client")
            self.assertLessEqual(frames, 2 * self.rate * 1.2 + 5)
        finally:
            for s in streams:
                s.close()

    def test_view_change_shows_in_the_next_frame(self):
        stream = Stream(self.server)
        try:
            stream.part()
            latencies, stale = [], []
            for k in range(12):
                start = time.monotonic()
                answer = self.server.control(pan=str(10 * k + 5))
                old = 0
                while True:
                    headers, _ = stream.part()
                    if int(headers["x-state"]) >= answer["version"]:
                        break
                    old += 1
                latencies.append((time.monotonic() - start) * 1000)
                stale.append(old)
            frame_ms = 1000 / self.rate
            print("\n  view change to its frame received: median %.1f ms, max %.1f ms (a frame is %.0f ms); "
                  "render and encode %.1f ms" % (statistics.median(latencies), max(latencies), frame_ms,
                                                 self.server.state()["renderMs"]))
            # The change shows in the next frame made: before it come at most
            # the frame being rendered and the one being sent, nothing queued.
            # (The times are printed, not asserted.)
            self.assertLessEqual(max(stale), 2)
        finally:
            stream.close()

    def test_client_that_stops_reading_is_dropped(self):
        reader = Stream(self.server)
        stuck = Stream(self.server, rcvbuf=4096)
        try:
            reader.part()
            rss = lambda: int(re.search(r"VmRSS:\s+(\d+)", open("/proc/%d/status" % self.server.proc.pid).read())
                              .group(1))
            rss_before = rss()
            start = time.monotonic()
            windows, count, window_start = [], 0, start
            # The stuck client never reads; the reader keeps getting frames at
            # the video's rate, and the stuck one is closed.
            while time.monotonic() - start < 15:
                reader.part()
                count += 1
                now = time.monotonic()
                if now - window_start >= 1:
                    windows.append(count / (now - window_start))
                    count, window_start = 0, now
                if self.server.state()["clients"] == 1 and len(windows) >= 2:
                    break
            self.assertEqual(self.server.state()["clients"], 1, "the stuck client was not dropped")
            self.assertGreater(min(windows), self.rate * 0.5, windows)
            self.assertLess(rss() - rss_before, 64 * 1024, "memory grew while a client was stuck")
        finally:
            reader.close()
            stuck.close()


class SourcesTest(unittest.TestCase):
    def test_raw_frames_on_standard_input(self):
        size = (320, 240)
        for pix_fmt, channels in (("rgb24", 3), ("gray", 1), ("bgra", 4), ("yuv420p", 0), ("nv12", 0)):
            with self.subTest(pix_fmt=pix_fmt):
                frames = []
                for k in range(3):
                    # A bright checkered disc on black, its squares moving: a new frame each time.
                    luma = bytearray(size[0] * size[1])
                    for y in range(size[1]):
                        for x in range(size[0]):
                            if (x - 160) ** 2 + (y - 120) ** 2 < 100 ** 2 and (x // 20 + y // 20 + k) % 2:
                                luma[y * size[0] + x] = 200
                    if channels:
                        frames.append(bytes(v for v in luma for _ in range(channels)))
                    else:  # 4:2:0: luma, then the chroma samples of both planes, grey
                        frames.append(bytes(luma) + b"\x80" * (2 * (size[0] // 2) * (size[1] // 2)))
                with Server("-", "--input-size", "%dx%d" % size, "--pix-fmt", pix_fmt, "--center", "160,120",
                            "--radius", "100", first_input=frames[0]) as server:
                    stream = Stream(server, "?overview=1")
                    try:
                        # The first frame's view, then its overview.
                        while stream.part()[0]["x-kind"] != "overview":
                            pass
                        # Each new frame brings a new overview.
                        for frame in frames[1:]:
                            server.proc.stdin.write(frame)
                            server.proc.stdin.flush()
                            while stream.part()[0]["x-kind"] != "overview":
                                pass
                        state = server.state()
                        self.assertEqual(state["input"]["source"], "stream")
                        self.assertEqual((state["input"]["width"], state["input"]["height"]), size)
                        self.assertEqual(state["overviews"], len(frames))
                        # After the end of input the last frame stays on show.
                        server.proc.stdin.close()
                        for _ in range(3):
                            self.assertEqual(stream.part()[0]["x-kind"], "view")
                        self.assertIsNone(server.proc.poll())
                    finally:
                        stream.close()
                    self.assertEqual(server.stop(), 0)
                    self.assertIn(b"end of standard input", server.proc.stderr.read())

    def test_video_decoded_in_the_process_ends_with_the_server(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                server = Server(clip_path())
                stream = Stream(server)
                stream.part()
                self.assertEqual(children_of(server.proc.pid), [], "no child process decodes")
                start = time.monotonic()
                self.assertEqual(server.stop(sig), 0)
                self.assertLess(time.monotonic() - start, 5)
                self.assertIn(b"stopped", server.proc.stderr.read())
                with self.assertRaises(EOFError):
                    while True:
                        stream.part()
                stream.close()

    def test_stops_cleanly_with_clients(self):
        server = Server(sample_path())
        streams = [Stream(server, "?overview=1") for _ in range(3)]
        idle = server.connect()
        half = server.connect()
        half.sendall(b"GET /state HTTP/1.1\r\n")
        self.assertEqual(server.stop(signal.SIGINT), 0)
        for s in streams:
            s.close()
        idle.close()
        half.close()


class CommandLineTest(unittest.TestCase):
    def run_serve(self, *args, stdin=subprocess.DEVNULL):
        return subprocess.run([BIN, "serve", *args], stdin=stdin, capture_output=True, timeout=20)

    def test_bad_command_lines(self):
        sample = sample_path()
        for args, code, message in (
                ((), 2, b"needs an input"),
                ((sample, "--port", "70000"), 2, b"--port"),
                ((sample, "--port", "http"), 2, b"--port"),
                ((sample, "--listen", "localhost.example"), 2, b"not an IP address"),
                ((sample, "--lens", "fisheye"), 2, b"--lens"),
                ((sample, "--mount", "side"), 2, b"--mount"),
                ((sample, "--radius", "-3"), 2, b"--radius"),
                ((sample, "--bogus", "1"), 2, b"--bogus"),
                ((sample, sample), 2, b"one input"),
                (("/nonexistent/clip.mp4",), 1, b"cannot read"),
                (("-",), 2, b"--input-size"),
                (("-", "--input-size", "64x64"), 2, b"--pix-fmt"),
                (("-", "--input-size", "64x64", "--pix-fmt", "yuv9"), 2, b"--pix-fmt"),
                ((sample, "--pix-fmt", "rgb24"), 2, b"standard input"),
        ):
            with self.subTest(args=args):
                result = self.run_serve(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, b"")

    def test_not_a_video(self):
        path = os.path.join(os.path.dirname(sample_path()), "not-a-video.txt")
        with open(path, "w") as f:
            f.write("hello\n")
        result = self.run_serve(path)
        self.assertEqual(result.returncode, 1, result.stderr)
        # hemiview's own line alone, nothing of FFmpeg's before it.
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(b"hemiview serve: cannot read " + path.encode() +
                                                 b": not a PNG or JPEG file, nor a video that FFmpeg reads"),
                        result.stderr)

    def test_empty_standard_input(self):
        result = self.run_serve("-", "--input-size", "64x64", "--pix-fmt", "gray")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"standard input ends", result.stderr)

    def test_port_in_use(self):
        with Server(sample_path()) as server:
            result = self.run_serve(sample_path(), "--port", str(server.port))
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(b"cannot listen", result.stderr)
            self.assertIn(b"(choose another --port, or --port 0 for a free one)", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
