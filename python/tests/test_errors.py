"""Every error path raises a Python exception with a message (TypeError for
types and dtypes, ValueError for shapes, sizes, values and names) and leaves
the caller's arrays as they were."""

import numpy as np
import pytest

import hemiview
from conftest import CX, CY, HEIGHT, R, WIDTH, fisheye_frame


def make(**options):
    options.setdefault("center", (CX, CY))
    options.setdefault("radius", R)
    return hemiview.Dewarper(WIDTH, HEIGHT, **options)


@pytest.mark.parametrize(
    "options, error, words",
    [
        (dict(format="RGB24"), ValueError, "RGB24"),
        (dict(lens="fisheye"), ValueError, "fisheye"),
        (dict(mount="roof"), ValueError, "roof"),
        (dict(layout="triple"), ValueError, "triple"),
        (dict(interpolation="cubic"), ValueError, "cubic"),
        (dict(layout="panorama", projection="mercator"), ValueError, "mercator"),
        (dict(color_range="studio"), ValueError, "studio"),
        (dict(pan=float("nan")), ValueError, "pan"),
        (dict(tilt=float("inf")), ValueError, "tilt"),
        (dict(fov=0), ValueError, ""),
        (dict(fov=180), ValueError, ""),
        (dict(lens_fov=360), ValueError, ""),
        (dict(lens="orthographic", lens_fov=200), ValueError, ""),
        (dict(layout="panorama", span=0), ValueError, ""),
        (dict(layout="panorama", elevation=(10, -10)), ValueError, ""),
        (dict(layout="panorama", projection="cylindrical", elevation=(-90, 0)), ValueError, ""),
        (dict(size=(0, 10)), ValueError, "size"),
        (dict(size=(10,)), ValueError, "size"),
        (dict(size="640x480"), TypeError, "size"),
        (dict(radius=-5), ValueError, "radius"),
        (dict(radius="big"), TypeError, "radius"),
        (dict(center=(1, 2, 3)), ValueError, "center"),
        (dict(threads=-1), ValueError, "threads"),
        (dict(k=(1, 2)), ValueError, "k"),
        (dict(lens="polynomial", focal=100, k=(0, -1, 0, 0)), ValueError, ""),
        (dict(ptz=(1, 2, 3)), ValueError, "ptz"),
        (dict(lens="classic", layout="quad", ptz=(1, 2, 3)), ValueError, "ptz"),
        (dict(zoom=2), TypeError, "zoom"),
        (dict(format=3), TypeError, ""),
    ],
    ids=lambda v: str(v) if not isinstance(v, dict) else ",".join(f"{k}={v[k]}" for k in v),
)
def test_bad_settings(options, error, words):
    with pytest.raises(error, match=words):
        make(**options)


def test_bad_frame_size():
    with pytest.raises(ValueError):
        hemiview.Dewarper(0, 480)
    with pytest.raises(TypeError):
        hemiview.Dewarper(640.0, 480)


@pytest.mark.parametrize(
    "frame, error, words",
    [
        (np.zeros((HEIGHT, WIDTH, 3), np.float32), TypeError, "uint8"),
        (np.zeros((HEIGHT, WIDTH, 3), np.uint16), TypeError, "uint8"),
        ([[0, 1], [2, 3]], TypeError, "numpy array"),
        (None, TypeError, ""),
        ("frame", TypeError, ""),
        (np.zeros((HEIGHT, WIDTH, 4), np.uint8), ValueError, "shape"),
        (np.zeros((HEIGHT + 1, WIDTH, 3), np.uint8), ValueError, "shape"),
        (np.zeros((HEIGHT, WIDTH), np.uint8), ValueError, "shape"),
        (np.zeros(WIDTH * HEIGHT * 3 - 1, np.uint8), ValueError, "bytes"),
        (b"\0" * 100, ValueError, ""),
    ],
    ids=["float32", "uint16", "list", "None", "str", "4-channels", "rows", "2-d", "short-flat", "short-bytes"],
)
def test_bad_frames(frame, error, words):
    d = make()
    with pytest.raises(error, match=words):
        d.render(frame)


@pytest.mark.parametrize(
    "out, error, words",
    [
        (np.zeros((240, 320, 3), np.float64), TypeError, "uint8"),
        (np.zeros((240, 321, 3), np.uint8), ValueError, "shape"),
        (np.zeros((240, 320, 4), np.uint8), ValueError, "shape"),
        (np.zeros((240, 320 * 3), np.uint8), ValueError, "shape"),
        (np.zeros((240, 640, 3), np.uint8)[:, ::2], ValueError, "contiguous"),
        (np.zeros((3, 240, 320), np.uint8).transpose(1, 2, 0), ValueError, "contiguous"),
        (np.zeros(240 * 320 * 3, np.uint8)[::-1], ValueError, "contiguous"),
        (bytes(240 * 320 * 3), ValueError, "read-only"),
        ("out", TypeError, ""),
        (5, TypeError, ""),
    ],
    ids=["float64", "width", "channels", "2-d", "column-step", "transposed", "reversed", "bytes", "str", "int"],
)
def test_bad_out(out, error, words):
    d = make(size=(320, 240))
    frame = fisheye_frame()
    before = out.copy() if isinstance(out, np.ndarray) else None
    with pytest.raises(error, match=words):
        d.render(frame, out=out)
    if before is not None:
        assert np.array_equal(out, before)


def test_read_only_out():
    out = np.zeros((240, 320, 3), np.uint8)
    out.setflags(write=False)
    with pytest.raises(ValueError, match="read-only"):
        make(size=(320, 240)).render(fisheye_frame(), out=out)


def test_out_overlapping_the_frame():
    frame = fisheye_frame()
    with pytest.raises(ValueError, match="overlap"):
        make(size=(320, 240)).render(frame, out=frame[:240, :320])


def test_bad_planes():
    d = make(format="I420", size=(320, 240))
    y = np.zeros((HEIGHT, WIDTH), np.uint8)
    c = np.zeros((HEIGHT // 2, WIDTH // 2), np.uint8)
    with pytest.raises(ValueError, match="planes"):
        d.render((y, c))
    with pytest.raises(ValueError, match="plane 1"):
        d.render((y, c[:, :-1], c))
    with pytest.raises(TypeError, match="uint8"):
        d.render((y, c, c.astype(np.int16)))
    out = np.zeros(320 * 240 * 3 // 2 + 1, np.uint8)
    with pytest.raises(ValueError):
        d.render((y, c, c), out=out)


def test_bad_attributes():
    d = make(layout="panorama", size=(400, 100))
    for name, value, error in [("pan", "north", TypeError), ("tilt", None, TypeError), ("fov", float("nan"), ValueError),
                               ("span", 361, ValueError), ("elevation", (0,), ValueError),
                               ("elevation", (5, 5), ValueError), ("projection", 1, TypeError),
                               ("projection", "fisheye", ValueError), ("ptz", (1, 2, 3), ValueError)]:
        before = getattr(d, name)
        with pytest.raises(error):
            setattr(d, name, value)
        assert getattr(d, name) == before, name
    with pytest.raises(AttributeError):
        d.size = (10, 10)


def test_no_circle_in_the_first_frame():
    black = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
    with pytest.raises(ValueError, match="circle"):
        hemiview.detect(black)
    d = hemiview.Dewarper(WIDTH, HEIGHT)
    with pytest.raises(ValueError, match="circle"):
        d.render(black)
    assert d.center is None
    assert d.render(fisheye_frame()).shape == (HEIGHT // 2, WIDTH // 2, 3)  # the next frame may show one


def test_detect_errors():
    with pytest.raises(TypeError):
        hemiview.detect(np.zeros((10, 10), np.float32))
    with pytest.raises(ValueError):
        hemiview.detect(np.zeros((10, 10, 2), np.uint8))
    with pytest.raises(ValueError, match="size"):
        hemiview.detect(np.zeros(150, np.uint8), format="I420")
    with pytest.raises(ValueError):
        hemiview.detect(np.zeros(150, np.uint8), format="I420", size=(100, 100))
