"""The table of layout cases (tests/policy/cases.json) through serve.

Each case runs serve as a user would: `hemiview serve IN` with the case's
lens, mount, circle and sampling options (IN a PNG of the table's input, or
- with raw frames for the formats serve takes raw), sets the case's values
through /control, and fetches /frame.png, which must hold the bytes of the
library's own render (hemiview_policy_reference's NAME.out); then the case's
"steer" values go through /control and the still must hold
NAME.steered.out. HEMIVIEW_POLICY_REFERENCE names the reference folder.
"""
import json
import os
import subprocess
import sys
import unittest
import urllib.parse

from serve_support import OUT, ROOT, Server

REFERENCE = os.environ.get("HEMIVIEW_POLICY_REFERENCE", os.path.join(ROOT, "build/serve/policy-reference"))
CASES = os.path.join(ROOT, "tests/policy/cases.json")

# The formats serve is given, and how its PNG still holds them: the raw
# frames' ffmpeg name (None: a PNG made from the raw input), the PNG's
# pixels as ffmpeg names them, and where each of the reference's bytes goes
# in a PNG pixel (the formats with alpha are reordered to RGBA, losslessly).
FORMATS = {
    "RGB": (None, "rgb24", None),
    "GRAY8": ("gray", "gray", None),
    "RGBA": ("rgba", "rgba", None),
    "BGRA": ("bgra", "rgba", [2, 1, 0, 3]),
    "ARGB": ("argb", "rgba", [1, 2, 3, 0]),
    "ABGR": ("abgr", "rgba", [3, 2, 1, 0]),
}

# Values of the table that go on serve's command line.
OPTIONS = {
    "lens": lambda v: ["--lens", v],
    "lens_fov": lambda v: ["--lens-fov", repr(v)],
    "focal": lambda v: ["--focal", repr(v)],
    "k": lambda v: ["--k", ",".join(repr(x) for x in v)],
    "mount": lambda v: ["--mount", v],
    "center": lambda v: ["--center", "%r,%r" % tuple(v)],
    "radius": lambda v: ["--radius", repr(v)],
    "interpolation": lambda v: ["--interp", v],
    "compact_map": lambda v: ["--compact-map", "on" if v else "off"],
}
# Values that go through /control, by the same names.
CONTROL = ("layout", "pan", "tilt", "fov", "start", "span", "low", "high", "projection")


# What else a case may hold: its name, its frames' format, its output size
# (/control's size), its steering values and the values serve has none of.
OTHER = ("name", "format", "size", "steer", "range", "ptz", "fade_in")


def skip_reason(case):
    """Why serve cannot state the case, or None."""
    for key in list(case) + list(case.get("steer", {})):
        if key not in OPTIONS and key not in CONTROL and key not in OTHER:
            return "serve has no value for \"%s\"" % key
    fmt = case.get("format", "RGB")
    if fmt not in FORMATS:
        return "serve's still of %s output is not its bytes (a PNG holds gray, RGB or RGBA)" % fmt
    if case.get("range", "limited") != "limited":
        return "serve has no colour range option (its YUV input is limited range)"
    if "ptz" in case:
        return "serve's requests have no raw processor values"
    if "fade_in" in case:
        return "serve finds the circle in its first frame"
    return None


def ffmpeg(args, data=None):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def query(values, elevation):
    """The /control query of a case's values; with elevation, low and high as one pair."""
    pair = elevation and "low" in values and "high" in values
    params = [(key, value if isinstance(value, str) else repr(value)) for key, value in values.items()
              if not (pair and key in ("low", "high"))]
    if pair:
        params.append(("elevation", "%r,%r" % (values["low"], values["high"])))
    return urllib.parse.urlencode(params)


class PolicyCases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(CASES) as f:
            cls.table = json.load(f)
        with open(os.path.join(REFERENCE, "results.json")) as f:
            cls.results = json.load(f)
        spec = cls.table["input"]
        cls.size = "%dx%d" % (spec["width"], spec["height"])
        cls.png = os.path.join(OUT, "policy-input.png")
        ffmpeg(["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", cls.size,
                "-i", os.path.join(REFERENCE, "in.RGB.raw"), cls.png])

    def still(self, server, pix_fmt):
        status, body, response = server.get("/frame.png", timeout=20)
        self.assertEqual(status, 200, body)
        self.assertEqual(response.getheader("Content-Type"), "image/png")
        return ffmpeg(["-f", "png_pipe", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", pix_fmt, "pipe:1"], body)

    def assertSameBytes(self, got, path, order, what):
        with open(path, "rb") as f:
            want = f.read()
        if order:
            n = len(order)
            want = b"".join(bytes(want[i + o] for o in order) for i in range(0, len(want), n))
        self.assertEqual(len(got), len(want), "%s: %d bytes, the library's %d" % (what, len(got), len(want)))
        differ = [i for i in range(len(got)) if got[i] != want[i]]
        if differ:
            self.fail("%s: %d of %d bytes differ from the library's, the first at %d (%d, not %d)"
                      % (what, len(differ), len(got), differ[0], got[differ[0]], want[differ[0]]))

    def test_every_case_as_the_library_renders_it(self):
        ran = 0
        for case in self.table["cases"]:
            name = case["name"]
            reason = skip_reason(case)
            if reason:
                print("  skipped %s: %s" % (name, reason), file=sys.stderr)
                continue
            with self.subTest(case=name):
                raw, pix_fmt, order = FORMATS[case.get("format", "RGB")]
                args = [arg for key, value in case.items() if key in OPTIONS for arg in OPTIONS[key](value)]
                first = None
                if raw:
                    with open(os.path.join(REFERENCE, "in.%s.raw" % case.get("format")), "rb") as f:
                        first = f.read()
                    args = ["-", "--input-size", self.size, "--pix-fmt", raw, *args]
                else:
                    args = [self.png, *args]
                with Server(*args, first_input=first) as server:
                    values = {k: v for k, v in case.items() if k in CONTROL}
                    if "size" in case:
                        values["size"] = "%dx%d" % tuple(case["size"])
                    status, body, _ = server.get("/control?" + query(values, False))
                    self.assertEqual(status, 200, body)
                    state = json.loads(body)
                    result = self.results[name]
                    self.assertEqual((state["output"]["width"], state["output"]["height"]),
                                     (result["width"], result["height"]), name)
                    self.assertSameBytes(self.still(server, pix_fmt), os.path.join(REFERENCE, name + ".out"),
                                         order, name)
                    if "steer" in case:
                        status, body, _ = server.get("/control?" + query(case["steer"], True))
                        self.assertEqual(status, 200, body)
                        self.assertSameBytes(self.still(server, pix_fmt),
                                             os.path.join(REFERENCE, name + ".steered.out"), order,
                                             name + " steered")
                    if server.proc.stdin:
                        server.proc.stdin.close()
                ran += 1
        print("  %d cases through serve" % ran, file=sys.stderr)
        self.assertGreater(ran, 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
