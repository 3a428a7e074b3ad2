"""The Dewarper's options reach the camera layer with the meaning the camera
conventions give them: nearest-sampled renders of a frame whose pixels encode
their own coordinates, against an independent numpy evaluation of the view,
panorama and quad geometry for each mount."""

import numpy as np
import pytest

import hemiview

W, H = 800, 600
CX, CY, R = 401.25, 297.5, 280.0


def coordinate_frame():
    """RGB pixels that name their position: R, G the low bytes of x, y; B the high nibbles."""
    y, x = np.mgrid[0:H, 0:W]
    frame = np.empty((H, W, 3), np.uint8)
    frame[..., 0] = x & 255
    frame[..., 1] = y & 255
    frame[..., 2] = (x >> 8) | ((y >> 8) << 4)
    return frame


def decode(out):
    out = out.astype(np.int64)
    return out[..., 0] | ((out[..., 2] & 15) << 8), out[..., 1] | ((out[..., 2] >> 4) << 8)


def to_camera(east, north, up, mount):
    """Camera axes (x image right, y image down, z the lens axis) of a world ray."""
    if mount == "ceiling":
        return east, -north, -up
    if mount == "floor":
        return -east, -north, up
    return east, -up, north  # wall


def project(east, north, up, mount):
    """The source point of a ray through the equidistant 180-degree lens, and
    how far inside the rim it is (radians)."""
    xc, yc, zc = to_camera(east, north, up, mount)
    theta = np.arctan2(np.hypot(xc, yc), zc)
    phi = np.arctan2(yc, xc)
    r = R * theta / (np.pi / 2)
    return CX + r * np.cos(phi), CY + r * np.sin(phi), np.pi / 2 - theta


def view_rays(width, height, pan, tilt, fov):
    p, t = np.radians(pan), np.radians(tilt)
    forward = np.array([np.sin(p) * np.cos(t), np.cos(p) * np.cos(t), np.sin(t)])
    right = np.array([np.cos(p), -np.sin(p), 0.0])
    up = np.cross(right, forward)
    f = (width / 2) / np.tan(np.radians(fov) / 2)
    j, i = np.mgrid[0:height, 0:width].astype(np.float64)
    u = (i - (width - 1) / 2) / f
    v = (j - (height - 1) / 2) / f
    ray = forward[:, None, None] + u * right[:, None, None] - v * up[:, None, None]
    return ray[0], ray[1], ray[2]


def panorama_rays(width, height, start, span, low, high):
    j, i = np.mgrid[0:height, 0:width].astype(np.float64)
    a = np.radians(start + span * (i + 0.5) / width)
    e = np.radians(high - (high - low) * (j + 0.5) / height)
    return np.sin(a) * np.cos(e), np.cos(a) * np.cos(e), np.sin(e)


def check(out, rays, mount):
    sx, sy, margin = project(*rays, mount)
    gx, gy = decode(out)
    # Leave out pixels at the rim and those whose source point lies within
    # rounding distance of a pixel boundary: elsewhere the nearest pixel is certain.
    fx, fy = sx - np.floor(sx), sy - np.floor(sy)
    sure = (margin > 1e-3) & (np.abs(fx - 0.5) > 1e-6) & (np.abs(fy - 0.5) > 1e-6)
    sure &= (sx > 0) & (sx < W - 1) & (sy > 0) & (sy < H - 1)
    assert sure.mean() > 0.5
    ex, ey = np.floor(sx + 0.5).astype(np.int64), np.floor(sy + 0.5).astype(np.int64)
    wrong = sure & ((gx != ex) | (gy != ey))
    assert not wrong.any(), f"{wrong.sum()} pixels sample the wrong source, first at {np.argwhere(wrong)[0]}"


@pytest.mark.parametrize(
    "mount, pan, tilt, fov",
    [("ceiling", 30.0, -40.0, 80.0), ("ceiling", 250.0, -75.5, 120.0), ("floor", 200.0, 35.0, 70.0),
     ("wall", 10.0, 5.0, 100.0), ("wall", -60.0, -20.0, 45.0)],
)
def test_view_geometry(mount, pan, tilt, fov):
    d = hemiview.Dewarper(W, H, center=(CX, CY), radius=R, mount=mount, size=(321, 200),
                          interpolation="nearest", pan=pan, tilt=tilt, fov=fov)
    out = d.render(coordinate_frame())
    assert out.shape == (200, 321, 3)
    check(out, view_rays(321, 200, pan, tilt, fov), mount)


def test_view_geometry_after_steering():
    d = hemiview.Dewarper(W, H, center=(CX, CY), radius=R, size=(300, 220), interpolation="nearest")
    frame = coordinate_frame()
    d.render(frame)
    d.pan, d.tilt, d.fov = 135.0, -30.0, 60.0
    check(d.render(frame), view_rays(300, 220, 135.0, -30.0, 60.0), "ceiling")


def test_panorama_geometry():
    d = hemiview.Dewarper(W, H, center=(CX, CY), radius=R, layout="panorama", size=(720, 160),
                          interpolation="nearest", start=15.0, span=300.0, elevation=(-70.0, -5.0))
    out = d.render(coordinate_frame())
    assert out.shape == (160, 720, 3)
    check(out, panorama_rays(720, 160, 15.0, 300.0, -70.0, -5.0), "ceiling")


def test_quad_geometry():
    d = hemiview.Dewarper(W, H, center=(CX, CY), radius=R, layout="quad", size=(640, 480),
                          interpolation="nearest", pan=20.0, tilt=-35.0, fov=90.0)
    out = d.render(coordinate_frame())
    tiles = [(0, 0), (320, 0), (0, 240), (320, 240)]  # reading order: pans +0, +90, +180, +270
    for k, (x, y) in enumerate(tiles):
        check(out[y:y + 240, x:x + 320], view_rays(320, 240, 20.0 + 90 * k, -35.0, 90.0), "ceiling")
