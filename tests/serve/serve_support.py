"""What the serve tests share: run `hemiview serve`, talk to it.

The tests send traffic to 127.0.0.1 only, and every wait has a time limit.
HEMIVIEW_BIN names the tool; HEMIVIEW_SERVE_OUT a folder for what the tests
make (sample, clip, screenshots).
"""
import http.client
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("HEMIVIEW_BIN", os.path.join(ROOT, "build/serve/tools/hemiview"))
OUT = os.environ.get("HEMIVIEW_SERVE_OUT", os.path.join(ROOT, "build/serve/serve-tests"))
os.makedirs(OUT, exist_ok=True)


def sample_path():
    """The tool's synthetic fisheye frame, 1280x960, circle 640,480 radius 460."""
    path = os.path.join(OUT, "sample.png")
    if not os.path.exists(path):
        subprocess.run([BIN, "sample", "-o", path], check=True)
    return path


def clip_path():
    """A four-second 25 fps clip of the sample turning about its centre."""
    path = os.path.join(OUT, "clip.mp4")
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-loop", "1", "-i", sample_path(),
                        "-vf", "scale=640:480,rotate=t*0.4:c=black", "-t", "4", "-r", "25",
                        "-c:v", "mpeg4", "-q:v", "4", "-pix_fmt", "yuv420p", path], check=True)
    return path


class Server:
    """`hemiview serve ARGS` on a free port of 127.0.0.1; a context manager."""

    def __init__(self, *args, first_input=None, timeout=20):
        """first_input: bytes for standard input, which then stays open as self.proc.stdin."""
        stdin = subprocess.PIPE if first_input is not None else subprocess.DEVNULL
        self.proc = subprocess.Popen([BIN, "serve", *args, "--port", "0"], stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if first_input is not None:
            self.proc.stdin.write(first_input)
            self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline().decode().strip() if ready else ""
        if not line.startswith("http://"):
            self.proc.kill()
            raise RuntimeError("serve printed no URL: %r %s" % (line, self.proc.stderr.read().decode()))
        self.url = line
        parsed = urllib.parse.urlparse(line)
        self.host, self.port = parsed.hostname, parsed.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def get(self, path, headers=None, timeout=5):
        """(status, body bytes, headers) of GET path."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request("GET", path, headers=headers or {})
            response = conn.getresponse()
            return response.status, response.read(), response
        finally:
            conn.close()

    def state(self):
        status, body, _ = self.get("/state")
        assert status == 200, status
        return json.loads(body)

    def control(self, **params):
        status, body, _ = self.get("/control?" + urllib.parse.urlencode(params))
        assert status == 200, (status, body)
        return json.loads(body)

    def connect(self, timeout=5):
        return socket.create_connection((self.host, self.port), timeout=timeout)


class Stream:
    """A client of /stream that splits it into parts: (headers, jpeg)."""

    def __init__(self, server, query="", timeout=5, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect((server.host, server.port))
        self.sock.sendall(("GET /stream%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                           % (query, server.port)).encode())
        self.buffer = b""
        head = self._until(b"\r\n\r\n")
        self.status = int(head.split(b" ")[1])
        self.head = head

    def _until(self, marker):
        while marker not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("stream closed")
            self.buffer += data
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def part(self):
        head = self._until(b"\r\n\r\n").decode()
        lines = head.split("\r\n")
        assert lines[0] == "--hemiviewframe", lines[0]
        headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
        length = int(headers["content-length"])
        while len(self.buffer) < length + 2:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("stream closed")
            self.buffer += data
        jpeg, self.buffer = self.buffer[:length], self.buffer[length + 2:]
        assert jpeg[:2] == b"\xff\xd8", "not a JPEG"
        return headers, jpeg

    def close(self):
        self.sock.close()


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it is true; fails after timeout seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


# WebGL2 in headless Chromium without a GPU: ANGLE on SwiftShader, its
# software Vulkan device.
WEBGL_FLAGS = ("--use-angle=swiftshader", "--enable-unsafe-swiftshader")


def make_driver(profile, webgl=True, size="1280,720"):
    """Headless Chromium through chromedriver, with its profile in the folder
    profile: with WebGL2 (SwiftShader), or with WebGL disabled (the page then
    shows the server's frames)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        raise unittest.SkipTest("chromium and chromedriver are not on PATH")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    flags = ["--headless", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-extensions", "--disable-default-apps",
             "--no-default-browser-check", "--disable-domain-reliability",
             "--disable-client-side-phishing-detection", "--disable-dev-shm-usage",
             "--window-size=" + size, "--user-data-dir=" + profile]
    flags += list(WEBGL_FLAGS) if webgl else ["--disable-gpu", "--disable-webgl"]
    for flag in flags:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service(driver_path), options=options)


def page_value(driver, key):
    """window.hemiview[key] of the page, or None before the page set it up."""
    return driver.execute_script("return window.hemiview && window.hemiview[arguments[0]];", key)
