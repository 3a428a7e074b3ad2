"""hemiview.Dewarper: outputs, out= reuse, reading frames in place, formats,
circle detection and steering between frames."""

import gc
import tracemalloc

import numpy as np
import pytest

import hemiview
from conftest import CX, CY, HEIGHT, R, WIDTH, fisheye_frame


def dewarper(**options):
    options.setdefault("center", (CX, CY))
    options.setdefault("radius", R)
    return hemiview.Dewarper(WIDTH, HEIGHT, **options)


def allocated_during(call):
    """Peak bytes allocated (through Python's allocators, numpy's included) while call runs."""
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before = tracemalloc.get_traced_memory()[0]
        call()
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize(
    "layout, size",
    [("view", (WIDTH // 2, HEIGHT // 2)), ("quad", (WIDTH, HEIGHT)), ("panorama", None), ("double-panorama", None)],
)
def test_default_sizes(frame, layout, size):
    d = dewarper(layout=layout)
    out = d.render(frame)
    assert out.dtype == np.uint8 and out.flags.c_contiguous
    if size is not None:
        assert d.size == size
    assert out.shape == (d.size[1], d.size[0], 3)
    assert out.any()


def test_render_is_deterministic_and_leaves_the_frame_alone(frame):
    before = frame.copy()
    a = dewarper(layout="quad").render(frame)
    b = dewarper(layout="quad").render(frame)
    assert np.array_equal(a, b)
    assert np.array_equal(frame, before)


def test_out_is_written_in_place_without_allocating(frame):
    d = dewarper(size=(320, 240))
    expected = d.render(frame)
    out = np.full((240, 320, 3), 7, np.uint8)
    assert d.render(frame, out=out) is out
    assert np.array_equal(out, expected)  # every pixel written
    d.render(frame, out=out)  # warm
    assert allocated_during(lambda: d.render(frame, out=out)) < 16 * 1024


def test_row_padded_out(frame):
    d = dewarper(size=(320, 240))
    big = np.zeros((240, 400, 3), np.uint8)
    out = big[:, :320]
    assert d.render(frame, out) is out
    assert np.array_equal(out, d.render(frame))
    assert not big[:, 320:].any()  # the padding is untouched


def test_contiguous_rows_are_read_in_place(frame):
    d = dewarper()
    expected = d.render(frame)
    big = np.zeros((HEIGHT + 10, WIDTH + 64, 3), np.uint8)
    big[5:5 + HEIGHT, 32:32 + WIDTH] = frame
    for view in (frame, big[5:5 + HEIGHT, 32:32 + WIDTH]):
        assert np.array_equal(d.render(view), expected)
        assert not d.last_frame_copied
        assert d._last_frame_pointers == (view.ctypes.data,)


@pytest.mark.parametrize(
    "make",
    [lambda f: np.asfortranarray(f), lambda f: f[::-1][::-1], lambda f: np.ascontiguousarray(f[::-1])[::-1],
     lambda f: np.repeat(f, 2, axis=1)[:, ::2]],
    ids=["fortran", "reversed-twice", "negative-row-stride", "column-step"],
)
def test_other_layouts_are_copied_once(frame, make):
    d = dewarper()
    expected = d.render(frame)
    view = make(frame)
    assert np.array_equal(view, frame)
    out = d.render(view)
    assert np.array_equal(out, expected)
    in_place = view.strides[0] > 0 and view.strides[1:] == (3, 1)
    assert d.last_frame_copied == (not in_place)


def test_a_large_frame_is_not_copied():
    w, h = 4000, 3000
    big = fisheye_frame(w, h, (w - 1) / 2, (h - 1) / 2, 1450.0)
    d = hemiview.Dewarper(w, h, center=((w - 1) / 2, (h - 1) / 2), radius=1450.0, size=(64, 48))
    out = d.render(big)
    padded = np.zeros((h, w + 16, 3), np.uint8)
    padded[:, :w] = big
    for view in (big, padded[:, :w]):
        assert allocated_during(lambda: d.render(view, out)) < 1 << 20  # a copy would take 36 MB
        assert not d.last_frame_copied
        assert d._last_frame_pointers == (view.ctypes.data,)
    # The measurement sees a copy where one is made.
    strided = padded[:, ::-1][:, ::-1][:, :w]  # in place too
    assert allocated_during(lambda: d.render(strided, out)) < 1 << 20
    fortran = np.asfortranarray(big)
    assert allocated_during(lambda: d.render(fortran, out)) >= big.nbytes
    assert d.last_frame_copied


@pytest.mark.parametrize(
    "format, channels",
    [("GRAY8", 1), ("RGB", 3), ("BGR", 3), ("RGBA", 4), ("BGRA", 4), ("RGBx", 4), ("xBGR", 4)],
)
def test_packed_formats(format, channels):
    f = fisheye_frame(channels=channels)
    if format == "GRAY8":
        f = f[..., 0]
    d = dewarper(format=format, size=(200, 150))
    out = d.render(f)
    assert out.shape == ((150, 200) if channels == 1 else (150, 200, channels))
    assert out.any()
    if format == "GRAY8":  # (H, W, 1) and a flat buffer are the same frame
        assert np.array_equal(d.render(f[..., None]), out)
        assert np.array_equal(d.render(f.tobytes()), out)


def i420_from(gray):
    """An I420 frame (Y, U, V planes) of the given luma, with varying chroma."""
    h, w = gray.shape
    ch, cw = (h + 1) // 2, (w + 1) // 2
    u = np.fromfunction(lambda y, x: (x * 3 + y) % 256, (ch, cw)).astype(np.uint8)
    v = np.fromfunction(lambda y, x: (x + y * 5) % 256, (ch, cw)).astype(np.uint8)
    return gray.copy(), u, v


@pytest.mark.parametrize("format", ["I420", "YV12", "NV12", "NV21"])
def test_planar_formats(format):
    y, u, v = i420_from(fisheye_frame()[..., 1])
    if format in ("I420", "YV12"):
        planes = (y, u, v)
    else:
        planes = (y, np.stack([u, v], axis=-1))  # (H/2, W/2, 2) interleaved chroma
    flat = np.concatenate([p.ravel() for p in planes])
    d = dewarper(format=format, size=(240, 180))
    out = d.render(planes)
    assert out.shape == (240 * 180 * 3 // 2,)
    assert d._last_frame_pointers == tuple(p.ctypes.data for p in planes)
    assert np.array_equal(d.render(flat), out)
    assert np.array_equal(d.render(bytes(flat)), out)
    assert np.array_equal(d.render(flat.reshape(-1, WIDTH)), out)  # OpenCV's (H * 3 / 2, W)
    # out as planes of one buffer, written in place
    target = np.zeros_like(out)
    if format in ("I420", "YV12"):
        out_planes = (target[:43200].reshape(180, 240), target[43200:54000].reshape(90, 120),
                      target[54000:].reshape(90, 120))
    else:
        out_planes = (target[:43200].reshape(180, 240), target[43200:].reshape(90, 240))
    assert d.render(planes, out=out_planes) is out_planes
    assert np.array_equal(target, out)


def test_detect_finds_the_circle(frame):
    cx, cy, r = hemiview.detect(frame)
    assert abs(cx - CX) < 1.5 and abs(cy - CY) < 1.5 and abs(r - R) < 1.5
    assert hemiview.detect(frame[..., 0]) == pytest.approx((cx, cy, r), abs=1.5)


def test_detect_planar():
    y, u, v = i420_from(fisheye_frame()[..., 1])
    flat = np.concatenate([y.ravel(), u.ravel(), v.ravel()])
    cx, cy, r = hemiview.detect(flat, format="I420", size=(WIDTH, HEIGHT))
    assert abs(cx - CX) < 1.5 and abs(r - R) < 1.5


def test_circle_is_detected_on_the_first_frame(frame):
    d = hemiview.Dewarper(WIDTH, HEIGHT, layout="panorama")
    assert d.center is None and d.radius is None and d.size is None
    out = d.render(frame)
    cx, cy, r = (round(v) for v in hemiview.detect(frame))  # whole pixels, as the tool takes it
    assert d.center == (cx, cy) and d.radius == r
    given = hemiview.Dewarper(WIDTH, HEIGHT, layout="panorama", center=(cx, cy), radius=r)
    assert given.size == d.size
    assert np.array_equal(given.render(frame), out)
    # Only the missing part is detected.
    half = hemiview.Dewarper(WIDTH, HEIGHT, radius=200.0)
    half.render(frame)
    assert half.radius == 200.0 and half.center == (cx, cy)


def test_steering_between_frames_equals_a_new_dewarper(frame):
    d = dewarper(layout="quad", size=(400, 300))
    d.render(frame)
    d.pan, d.tilt, d.fov = 45.0, -20.0, 70.0
    assert (d.pan, d.start, d.tilt, d.fov) == (45.0, 45.0, -20.0, 70.0)
    fresh = dewarper(layout="quad", size=(400, 300), pan=45.0, tilt=-20.0, fov=70.0)
    assert np.array_equal(d.render(frame), fresh.render(frame))

    p = dewarper(layout="panorama", size=(600, 120))
    p.render(frame)
    p.start, p.span, p.elevation, p.projection = 90.0, 180.0, (-50.0, 10.0), "cylindrical"
    fresh = dewarper(layout="panorama", size=(600, 120), start=90.0, span=180.0, elevation=(-50.0, 10.0),
                     projection="cylindrical")
    assert np.array_equal(p.render(frame), fresh.render(frame))


def test_a_refused_value_changes_nothing(frame):
    d = dewarper(pan=10.0, fov=80.0)
    before = d.render(frame)
    with pytest.raises(ValueError):
        d.fov = 190.0
    with pytest.raises(ValueError):
        d.tilt = float("nan")
    assert (d.pan, d.tilt, d.fov) == (10.0, -45.0, 80.0)
    assert np.array_equal(d.render(frame), before)


@pytest.mark.parametrize(
    "options",
    [dict(lens="equisolid"), dict(lens="stereographic", lens_fov=200), dict(lens="orthographic"),
     dict(lens="polynomial", focal=140.0, k=(0.0, 0.0, 0.0, 0.0)), dict(mount="wall", tilt=0.0),
     dict(interpolation="nearest"), dict(threads=3), dict(threads=0)],
    ids=lambda o: ",".join(f"{k}={v}" for k, v in o.items()),
)
def test_options_render(frame, options):
    d = dewarper(**options)
    out = d.render(frame)
    assert out.shape == (HEIGHT // 2, WIDTH // 2, 3)
    for key in ("lens", "mount", "interpolation"):
        if key in options:
            assert getattr(d, key) == options[key]
    if options.get("threads", 0) > 0:
        assert d.threads == options.get("threads", 0)


def test_threads_write_the_same_bytes(frame):
    one = dewarper(layout="quad").render(frame)
    assert np.array_equal(dewarper(layout="quad", threads=4).render(frame), one)


def test_classic_lens_with_raw_ptz(frame):
    d = dewarper(lens="classic", ptz=(30.0, 45.0, 1.0))
    assert d.ptz == (30.0, 45.0, 1.0)
    raw = d.render(frame)
    d.ptz = None
    assert d.ptz is None
    assert not np.array_equal(d.render(frame), raw)


def test_help_and_stubs():
    import os

    assert "render(frame, out=None)" in hemiview.Dewarper.render.__doc__
    assert "read in place" in hemiview.Dewarper.__doc__
    assert "(cx, cy, r)" in hemiview.detect.__doc__
    package = os.path.dirname(hemiview.__file__)
    assert os.path.exists(os.path.join(package, "__init__.pyi"))
    assert os.path.exists(os.path.join(package, "py.typed"))
    assert "site-packages" in package  # the installed package, not the sources
    # The stubs describe what the module has.
    import ast

    stub = ast.parse(open(os.path.join(package, "__init__.pyi")).read())
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    assert set(classes) == {"Dewarper", "Processor"} and functions == {"detect", "version"}
    assert hemiview.__version__ == hemiview.version() and hemiview.version().count(".") == 2
    for name, node in classes.items():
        members = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        members |= {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
        runtime = {m for m in dir(getattr(hemiview, name)) if not m.startswith("_")}
        assert members - {"__init__"} == runtime, name


@pytest.mark.parametrize("color_range, black", [("limited", (16, 128)), ("full", (0, 128))])
def test_yuv_black_follows_the_color_range(color_range, black):
    # Looking above the horizon of a 180-degree ceiling lens: every pixel black.
    y, u, v = i420_from(fisheye_frame()[..., 1])
    d = dewarper(format="I420", size=(64, 48), tilt=60.0, fov=40.0, color_range=color_range)
    out = d.render((y, u, v))
    assert (out[:64 * 48] == black[0]).all() and (out[64 * 48:] == black[1]).all()
