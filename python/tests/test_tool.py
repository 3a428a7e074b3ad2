"""Byte for byte the tool's output: the Dewarper and the Processor write what
`hemiview view|panorama|layout` writes for the same parameters."""

import json
import subprocess

import cv2
import numpy as np
import pytest

import hemiview
from conftest import CX, CY, HEIGHT, R, WIDTH


def run_tool(tool, tmp_path, frame, command, options):
    """Runs `hemiview COMMAND in.png -o out.png OPTIONS` on frame and reads the output."""
    src, dst = tmp_path / "in.png", tmp_path / "out.png"
    assert cv2.imwrite(str(src), frame)
    result = subprocess.run([tool, *command.split(), str(src), "-o", str(dst), *options],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    out = cv2.imread(str(dst), cv2.IMREAD_UNCHANGED)
    assert out is not None
    return out


CIRCLE = ["--center", f"{CX},{CY}", "--radius", str(R)]

CASES = [
    # (tool command, tool options, Dewarper options)
    ("view", ["--pan", "30", "--tilt", "-40", "--fov", "80", "--size", "320x240"],
     dict(pan=30.0, tilt=-40.0, fov=80.0, size=(320, 240))),
    ("view", ["--pan", "200", "--tilt", "25", "--fov", "100", "--size", "301x199", "--mount", "floor",
              "--lens", "equisolid", "--interp", "nearest"],
     dict(pan=200.0, tilt=25.0, fov=100.0, size=(301, 199), mount="floor", lens="equisolid",
          interpolation="nearest")),
    ("view", ["--lens", "stereographic", "--lens-fov", "190", "--mount", "wall", "--pan", "-20", "--tilt", "10"],
     dict(lens="stereographic", lens_fov=190.0, mount="wall", pan=-20.0, tilt=10.0)),
    ("panorama", ["--start", "45", "--span", "270", "--elevation", "-70,-5", "--size", "700x150"],
     dict(layout="panorama", start=45.0, span=270.0, elevation=(-70.0, -5.0), size=(700, 150))),
    ("panorama", ["--projection", "cylindrical", "--elevation", "-60,0", "--size", "640x160"],
     dict(layout="panorama", projection="cylindrical", elevation=(-60.0, 0.0), size=(640, 160))),
    ("layout quad", ["--start", "15", "--tilt", "-35", "--fov", "95", "--size", "640x480"],
     dict(layout="quad", start=15.0, tilt=-35.0, fov=95.0, size=(640, 480))),
    ("layout double-panorama", ["--start", "90", "--elevation", "-65,-5", "--size", "600x300"],
     dict(layout="double-panorama", start=90.0, elevation=(-65.0, -5.0), size=(600, 300))),
    # The defaults of sizes and ranges
    ("layout quad", [], dict(layout="quad")),
    ("layout quad", ["--mount", "wall", "--tilt", "0"], dict(layout="quad", mount="wall", tilt=0.0)),
    ("panorama", [], dict(layout="panorama")),
    ("panorama", ["--mount", "wall"], dict(layout="panorama", mount="wall")),
    ("layout double-panorama", [], dict(layout="double-panorama")),
    ("panorama", ["--lens", "classic"], dict(layout="panorama", lens="classic")),
    ("view", ["--lens", "classic", "--pan", "40", "--tilt", "-30", "--fov", "70"],
     dict(lens="classic", pan=40.0, tilt=-30.0, fov=70.0)),
    ("view", ["--lens", "polynomial", "--focal", "140", "--k", "0.01,0,0,0", "--pan", "120"],
     dict(lens="polynomial", focal=140.0, k=(0.01, 0, 0, 0), pan=120.0)),
]


@pytest.mark.parametrize("command, args, options", CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_dewarper_writes_the_tools_bytes(tool, tmp_path, frame, command, args, options):
    bgr = np.ascontiguousarray(frame)
    expected = run_tool(tool, tmp_path, bgr, command, CIRCLE + args)
    d = hemiview.Dewarper(WIDTH, HEIGHT, format="BGR", center=(CX, CY), radius=R, **options)
    out = d.render(bgr)
    assert out.shape == expected.shape
    assert np.array_equal(out, expected)


@pytest.mark.parametrize("command, options", [("layout quad", dict(layout="quad")),
                                              ("panorama", dict(layout="panorama"))])
def test_a_detected_circle_gives_the_tools_bytes(tool, tmp_path, frame, command, options):
    bgr = np.ascontiguousarray(frame)
    expected = run_tool(tool, tmp_path, bgr, command, [])
    d = hemiview.Dewarper(WIDTH, HEIGHT, format="BGR", **options)
    assert np.array_equal(d.render(bgr), expected)


def test_detect_agrees_with_the_tool(tool, tmp_path, frame):
    src = tmp_path / "in.png"
    cv2.imwrite(str(src), frame)
    result = subprocess.run([tool, "detect", "--json", str(src)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)
    cx, cy, r = hemiview.detect(frame)
    # The tool prints two decimals.
    assert found["center"] == pytest.approx([cx, cy], abs=0.006)
    assert found["radius"] == pytest.approx(r, abs=0.006)


@pytest.mark.parametrize("pan, tilt, zoom, size, interp",
                         [(90.0, 45.0, 1.0, "320x240", "bilinear"), (200.0, 80.0, 2.5, "320x240", "nearest"),
                          (10.0, 0.0, 0.7, "214x160", "bilinear")])
def test_processor_writes_the_tools_bytes(tool, tmp_path, frame, pan, tilt, zoom, size, interp):
    w, h = map(int, size.split("x"))
    circle = ["--center", "320,240", "--radius", "220"]
    args = ["--lens", "classic", "--ptz", f"{pan},{tilt},{zoom}"]
    bgr = np.ascontiguousarray(frame)
    expected = run_tool(tool, tmp_path, bgr, "view", circle + args + ["--size", size, "--interp", interp])
    p = hemiview.Processor()
    p.configure(WIDTH, HEIGHT, 3, center=(320, 240), radius=220, output_size=(w, h), interpolation=interp)
    p.set_pan_tilt_zoom(pan, tilt, zoom)
    assert np.array_equal(p.view(bgr), expected)


def test_processor_panorama_writes_the_tools_bytes(tool, tmp_path, frame):
    bgr = np.ascontiguousarray(frame)
    expected = run_tool(tool, tmp_path, bgr, "panorama",
                        ["--lens", "classic", "--center", "320,240", "--radius", "220", "--size", "800x200"])
    p = hemiview.Processor()
    p.configure(WIDTH, HEIGHT, 3, center=(320, 240), radius=220, panorama_size=(800, 200))
    assert np.array_equal(p.panorama(bgr), expected)
