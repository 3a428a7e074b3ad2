"""Coordinates both ways (fisheye_points, tile_points, directions, angles)
held against the Dewarper's own renders of frames whose pixels encode their
coordinates, round trips, and the source maps taken by cv2.remap and torch's
grid_sample against the bilinear render."""

import cv2
import numpy as np
import pytest

import hemiview
from conftest import fisheye_frame

W, H = 800, 600
CX, CY, R = 401.25, 297.5, 280.0

CASES = [
    # Dewarper options; every case's circle is the one above unless given.
    dict(size=(321, 200), pan=30.0, tilt=-40.0, fov=80.0),
    dict(layout="quad", size=(640, 481), pan=20.0, tilt=-35.0, fov=100.0),
    dict(layout="panorama", size=(720, 160), start=15.0, span=300.0, elevation=(-70.0, -5.0)),
    dict(layout="double-panorama", size=(600, 240), projection="cylindrical", elevation=(-60.0, -3.0)),
    dict(mount="wall", lens="equisolid", lens_fov=190.0, size=(300, 220), pan=-50.0, tilt=10.0, fov=120.0),
    dict(mount="floor", lens="polynomial", focal=170.0, k=(0.02, -0.003, 0, 0), size=(250, 250), pan=200.0,
         tilt=30.0, fov=110.0),
    # A circle the frame cuts: sources beyond the frame's edges
    dict(center=(420.0, 260.0), radius=380.0, layout="quad", size=(400, 300), tilt=-20.0, fov=110.0),
]
IDS = [f"{c.get('layout', 'view')}-{i}" for i, c in enumerate(CASES)]


def make(width=W, height=H, **options):
    options = dict(options)
    options.setdefault("center", (CX, CY))
    options.setdefault("radius", R)
    return hemiview.Dewarper(width, height, **options)


def tile_pixels(tile):
    x, y, w, h = tile
    v, u = np.mgrid[0:h, 0:w]
    return np.stack([u, v], axis=-1).astype(np.float64)


def coordinate_frame(width, height):
    """RGB pixels that name their position: R, G the low bytes of x, y; B the high nibbles."""
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([x & 255, y & 255, (x >> 8) | ((y >> 8) << 4)], axis=-1).astype(np.uint8)


def decode(out):
    out = out.astype(np.int64)
    return out[..., 0] | ((out[..., 2] & 15) << 8), out[..., 1] | ((out[..., 2] >> 4) << 8)


def inside(points, width, height):
    x, y = points[..., 0], points[..., 1]
    return (x >= -0.5) & (x < width - 0.5) & (y >= -0.5) & (y < height - 0.5)  # False for NaN


@pytest.mark.parametrize("options", CASES, ids=IDS)
def test_fisheye_points_are_the_nearest_renders_sources(options):
    """At every pixel of every tile: the source pixel a nearest render takes
    is the one nearest fisheye_points, and black is where the point misses."""
    d = make(interpolation="nearest", **options)
    out = d.render(coordinate_frame(W, H))
    for t, tile in enumerate(d.tiles):
        x0, y0, w, h = tile
        points = d.fisheye_points(t, tile_pixels(tile))
        assert points.shape == (h, w, 2) and points.dtype == np.float64
        gx, gy = decode(out[y0:y0 + h, x0:x0 + w])
        seen = inside(points, W, H)
        assert seen.mean() > 0.3
        assert not (out[y0:y0 + h, x0:x0 + w][~seen]).any(), "a pixel without a source is not black"
        fx, fy = (points[..., 0] - np.floor(points[..., 0]), points[..., 1] - np.floor(points[..., 1]))
        tie = (np.abs(fx - 0.5) < 1e-6) | (np.abs(fy - 0.5) < 1e-6)
        ex, ey = np.floor(points[..., 0] + 0.5), np.floor(points[..., 1] + 0.5)
        wrong = seen & ~tie & ((gx != ex) | (gy != ey))
        assert not wrong.any(), f"tile {t}: {wrong.sum()} pixels, first at {np.argwhere(wrong)[0]}"


@pytest.mark.parametrize("options", CASES[:3] + CASES[-1:], ids=IDS[:3] + IDS[-1:])
def test_fisheye_points_are_the_bilinear_renders_sources(options):
    """Small GRAY8 frames of x and of y: a bilinear render gives back the
    source coordinates within the rounding of a level (frames up to 256 wide)."""
    scale = 256 / W  # the case's geometry on a frame of 256 x 192
    # One tap per pixel: the tiles mostly magnify, but a wide quad shrinks the
    # frame a little toward its edges, where antialiasing would average.
    opts = dict(options, center=tuple(c * scale for c in options.get("center", (CX, CY))),
                radius=options.get("radius", R) * scale, format="GRAY8", antialias=False)
    w, h = 256, 192
    ramps = np.mgrid[0:h, 0:w].astype(np.uint8)  # rows, columns
    d = make(w, h, **opts)
    got_y, got_x = d.render(ramps[0]), d.render(ramps[1])
    for t, tile in enumerate(d.tiles):
        x0, y0, tw, th = tile
        points = d.fisheye_points(t, tile_pixels(tile))
        seen = inside(points, w, h)
        for axis, got, top in ((0, got_x, w - 1), (1, got_y, h - 1)):
            value = got[y0:y0 + th, x0:x0 + tw].astype(np.float64)
            expected = np.clip(points[..., axis], 0, top)  # the edge pixel repeats
            assert not value[~seen].any()
            error = np.abs(value - expected)[seen]
            assert error.max() <= 0.5 + 0.02, f"tile {t} axis {axis}: {error.max()}"


@pytest.mark.parametrize("options", CASES, ids=IDS)
def test_round_trips(options):
    d = make(**options)
    rng = np.random.default_rng(7)
    for t, (x0, y0, w, h) in enumerate(d.tiles):
        uv = rng.uniform([-0.5, -0.5], [w - 0.5, h - 0.5], size=(400, 2))
        xy = d.fisheye_points(t, uv)
        sees = ~np.isnan(xy[:, 0])
        assert sees.mean() > 0.5
        index, back = d.tile_points(xy[sees], tile=t)
        assert (index == t).all()
        assert np.abs(back - uv[sees]).max() < 1e-3
        # The same directions whichever way they are asked for.
        assert np.allclose(d.directions(None, xy[sees]), d.directions(t, uv[sees]), atol=1e-9)
    # From the fisheye frame: the tile a point is found in shows it there.
    xy = rng.uniform([0, 0], [W, H], size=(2000, 2))
    index, uv = d.tile_points(xy)
    assert index.shape == (2000,) and uv.shape == (2000, 2)
    found = index >= 0
    assert found.any()
    assert np.isnan(uv[~found]).all()
    for t in np.unique(index[found]):
        mine = index == t
        assert np.abs(d.fisheye_points(int(t), uv[mine]) - xy[mine]).max() < 1e-3


def test_points_outside_the_circle_and_nan():
    d = make(layout="quad", size=(400, 300))
    index, uv = d.tile_points([[0.0, 0.0], [CX + R + 5, CY], [np.nan, 3.0], [CX, CY + R * 0.8]])
    assert index[:3].tolist() == [-1, -1, -1] and np.isnan(uv[:3]).all()
    assert index[3] >= 0
    assert np.isnan(d.directions(None, [[0.0, 0.0]])).all()
    assert np.isnan(d.fisheye_points(0, [[np.inf, 1.0]])).all()
    # Leading shapes are kept; an empty array gives an empty answer.
    assert d.fisheye_points(0, np.zeros((2, 3, 2))).shape == (2, 3, 2)
    assert d.angles(0, np.zeros((0, 2))).shape == (0, 2)
    assert d.tile_points(np.zeros((0, 2)))[0].shape == (0,)


@pytest.mark.parametrize("mount, pan, tilt", [("ceiling", 30.0, -40.0), ("wall", 300.0, 12.5), ("floor", 95.0, 60.0)])
def test_angles_of_a_views_centre_are_its_pan_and_tilt(mount, pan, tilt):
    d = make(mount=mount, size=(301, 201), pan=pan, tilt=tilt, fov=70.0)
    centre = [[150.0, 100.0]]
    assert d.angles(0, centre)[0] == pytest.approx([pan, tilt], abs=1e-9)
    east, north, up = d.directions(0, centre)[0]
    assert np.hypot(np.hypot(east, north), up) == pytest.approx(1.0)
    assert np.degrees(np.arcsin(up)) == pytest.approx(tilt)
    # The fisheye point the centre shows has those angles too.
    assert d.angles(None, d.fisheye_points(0, centre))[0] == pytest.approx([pan, tilt], abs=1e-6)


def test_a_detected_circle_is_needed_first():
    frame = fisheye_frame()
    d = hemiview.Dewarper(frame.shape[1], frame.shape[0], format="BGR", layout="quad")
    calls = [lambda: d.fisheye_points(0, [[1.0, 2.0]]), lambda: d.tile_points([[1.0, 2.0]]),
             lambda: d.directions(0, [[1.0, 2.0]]), lambda: d.angles(None, [[1.0, 2.0]]), lambda: d.map(0),
             lambda: d.grid(0), lambda: d.tiles]
    for call in calls:
        with pytest.raises(ValueError, match="first frame"):
            call()
    d.render(frame)
    cx, cy = d.center
    assert d.tile_points([[cx, cy + 100]])[0][0] >= 0
    for call in calls:
        call()


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda d: d.fisheye_points(4, [[1, 2]]), ValueError, "tile"),
        (lambda d: d.fisheye_points(-1, [[1, 2]]), ValueError, "tile"),
        (lambda d: d.fisheye_points(1.5, [[1, 2]]), TypeError, "tile"),
        (lambda d: d.map("0"), TypeError, "tile"),
        (lambda d: d.grid(9), ValueError, "tile"),
        (lambda d: d.directions(7, [[1, 2]]), ValueError, "tile"),
        (lambda d: d.tile_points([[1, 2]], tile=4), ValueError, "tile"),
        (lambda d: d.fisheye_points(0, [1, 2, 3]), ValueError, "shape"),
        (lambda d: d.fisheye_points(0, np.zeros((4, 3))), ValueError, r"\(4, 3\)"),
        (lambda d: d.tile_points(5.0), ValueError, "shape"),
        (lambda d: d.angles(0, [["a", "b"]]), TypeError, "real numbers"),
        (lambda d: d.directions(None, np.zeros((2, 2), complex)), TypeError, "real numbers"),
        (lambda d: d.tile_points(None), TypeError, "xy"),
        (lambda d: d.fisheye_points(0, {"x": 1}), TypeError, "xy"),
    ],
)
def test_bad_arguments(call, error, words):
    with pytest.raises(error, match=words):
        call(make(layout="quad", size=(400, 300)))


def test_classic_tiles_have_no_inverse():
    d = make(lens="classic", size=(320, 240))
    assert not np.isnan(d.fisheye_points(0, [[160.0, 120.0]])).any()
    with pytest.raises(ValueError, match="classic"):
        d.tile_points([[CX, CY]])


# ---------------------------------------------------------------------------
# Maps for other engines

def magnified(options, factor):
    """A case at a larger output size: its pixels' footprints stay below a
    source pixel, where the render takes one point per pixel as a map does
    (the library antialiases minified pixels)."""
    return dict(options, size=tuple(int(s * factor) for s in options["size"]))


MAP_CASES = [
    ("BGR", dict(size=(640, 480), pan=30.0, tilt=-40.0, fov=80.0)),
    ("BGR", magnified(CASES[1], 2)),
    ("GRAY8", magnified(CASES[2], 3)),
    ("BGR", magnified(CASES[4], 2)),
    ("BGRA", magnified(CASES[0], 2)),
]


def scene(channels):
    frame = fisheye_frame(W, H, CX, CY, R, channels=3)
    frame = cv2.GaussianBlur(frame, (3, 3), 0)  # a camera's frame: edges a pixel or two wide
    if channels == 1:
        return cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)
    if channels == 4:
        return cv2.cvtColor(frame, cv2.COLOR_BGR2BGRA)
    return frame


def compare(engine, render):
    difference = np.abs(engine.astype(np.int16) - render.astype(np.int16))
    assert (difference <= 1).mean() >= 0.999, f"{(difference > 1).mean():.4%} differ by more than a level"


@pytest.mark.parametrize("format, options", MAP_CASES, ids=[f"{f}-{i}" for i, (f, _) in enumerate(MAP_CASES)])
def test_cv2_remap_of_the_map_is_the_render(format, options):
    frame = scene({"GRAY8": 1, "BGR": 3, "BGRA": 4}[format])
    d = make(format=format, **options)
    out = d.render(frame)
    for t, (x0, y0, w, h) in enumerate(d.tiles):
        m = d.map(t)
        assert m.shape == (h, w, 2) and m.dtype == np.float32
        # The format's black: an opaque one where there is alpha.
        border = (0, 0, 0, 255) if format == "BGRA" else 0
        remapped = cv2.remap(frame, m[..., 0], m[..., 1], cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                             borderValue=border)
        compare(remapped, out[y0:y0 + h, x0:x0 + w])
        black = np.isnan(m[..., 0])
        assert (remapped[black] == out[y0:y0 + h, x0:x0 + w][black]).all()


@pytest.mark.parametrize("format, options", MAP_CASES, ids=[f"{f}-{i}" for i, (f, _) in enumerate(MAP_CASES)])
def test_torch_grid_sample_of_the_grid_is_the_render(format, options):
    torch = pytest.importorskip("torch", reason="python3-torch is not installed")
    functional = torch.nn.functional
    frame = scene({"GRAY8": 1, "BGR": 3, "BGRA": 4}[format])
    d = make(format=format, **options)
    out = d.render(frame)
    planes = frame.reshape(H, W, -1)
    source = torch.from_numpy(np.ascontiguousarray(planes.transpose(2, 0, 1)))[None].double()
    for t, (x0, y0, w, h) in enumerate(d.tiles):
        g = d.grid(t)
        assert g.shape == (h, w, 2) and g.dtype == np.float32
        sampled = functional.grid_sample(source, torch.from_numpy(g)[None].double(), mode="bilinear",
                                         padding_mode="zeros", align_corners=True)
        result = sampled[0].permute(1, 2, 0).round().clamp(0, 255).to(torch.uint8).numpy()
        if format == "BGRA":  # zero padding is transparent; the format's black is opaque
            result[(g[..., 0] < -1.5), 3] = 255
        compare(result.reshape(out[y0:y0 + h, x0:x0 + w].shape), out[y0:y0 + h, x0:x0 + w])
