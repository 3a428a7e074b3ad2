"""Fixtures of the hemiview package's tests: synthetic fisheye frames and the
command-line tool the renders are compared with."""

import os
import shutil

import numpy as np
import pytest

# The synthetic frame: an equidistant 180-degree fisheye circle on black.
WIDTH, HEIGHT = 640, 480
CX, CY, R = 319.5, 239.5, 220.0


def fisheye_frame(width=WIDTH, height=HEIGHT, cx=CX, cy=CY, r=R, channels=3, seed=1):
    """A frame of a textured scene seen through an equidistant 180-degree lens:
    bright checkers of azimuth and elevation with noise inside the circle,
    black outside, so that views show structure and the circle is clear."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    dx, dy = x - cx, y - cy
    rho = np.hypot(dx, dy)
    theta = rho / r * (np.pi / 2)
    phi = np.arctan2(dy, dx)
    checker = ((np.floor(theta * 12 / np.pi) + np.floor(phi * 12 / np.pi)) % 2).astype(np.float64)
    rng = np.random.default_rng(seed)
    frame = np.zeros((height, width, channels), np.uint8)
    inside = rho <= r
    for c in range(channels):
        base = 90 + 110 * checker + 40 * np.cos(phi * (c + 1))
        noise = rng.integers(-15, 16, size=(height, width))
        frame[..., c] = np.where(inside, np.clip(base + noise, 60, 255), 0).astype(np.uint8)
    return frame


@pytest.fixture(scope="session")
def frame():
    f = fisheye_frame()
    f.setflags(write=False)  # tests must not write into it
    return f


@pytest.fixture(scope="session")
def tool():
    """The hemiview command-line tool: $HEMIVIEW_TOOL (as scripts/test-python.sh
    sets it; then it must be there), or hemiview on PATH."""
    path = os.environ.get("HEMIVIEW_TOOL")
    if path:
        assert os.access(path, os.X_OK), f"HEMIVIEW_TOOL={path} is not an executable"
        return path
    path = shutil.which("hemiview")
    if not path:
        pytest.skip("the hemiview tool is not built (set HEMIVIEW_TOOL)")
    return path
