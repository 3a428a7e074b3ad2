"""hemiview.Processor, the mirror of ImageProcessor: the classic bytes, arrays
lent for one render, and its errors."""

import numpy as np
import pytest

import hemiview
from conftest import HEIGHT, WIDTH, fisheye_frame


def configured(**options):
    p = hemiview.Processor()
    options.setdefault("center", (320, 240))
    options.setdefault("radius", 220)
    options.setdefault("output_size", (320, 240))
    options.setdefault("panorama_size", (800, 200))
    p.configure(WIDTH, HEIGHT, 3, **options)
    return p


def test_configure_and_parameters():
    p = configured(interpolation="nearest")
    params = p.parameters
    assert params["input_width"] == WIDTH and params["input_stride"] == WIDTH * 3
    assert params["input_bits_per_pixel"] == 24 and params["center"] == (320, 240) and params["radius"] == 220
    assert (params["output_width"], params["output_height"]) == (320, 240)
    assert params["output_interpolation"] == "nearest" and params["panorama_interpolation"] == "nearest"
    assert params["cache_output_map"] and params["cache_panorama_map"]
    p.set_pan_tilt_zoom(10.0, 20.0, 1.5)
    assert (p.pan, p.tilt, p.zoom) == (10.0, 20.0, 1.5)
    p.zoom = 2.0
    assert p.zoom == 2.0


def test_views_and_panoramas_in_place():
    frame = fisheye_frame()
    p = configured()
    p.pan, p.tilt = 90.0, 45.0
    view = p.view(frame)
    assert view.shape == (240, 320, 3) and view.any()
    out = np.full_like(view, 9)
    assert p.view(frame, out) is out and np.array_equal(out, view)
    strip = p.panorama(frame)
    assert strip.shape == (200, 800, 3) and strip.any()
    padded = np.zeros((HEIGHT, WIDTH + 8, 3), np.uint8)
    padded[:, :WIDTH] = frame
    assert np.array_equal(p.panorama(padded[:, :WIDTH]), strip)
    assert np.array_equal(p.view(np.asfortranarray(frame)), view)  # copied once, same bytes


def test_cached_and_computed_maps_agree():
    frame = fisheye_frame()
    cached, computed = configured(), configured(cache_maps=False)
    for pan in (0.0, 33.0, 33.0, 270.0):
        cached.pan = computed.pan = pan
        assert np.array_equal(cached.view(frame), computed.view(frame))


@pytest.mark.parametrize("ptz", [(90.0, 45.0, 1.0), (300.0, 10.0, 2.0)])
def test_classic_lens_tile_is_the_processors_view(ptz):
    # The camera layer's classic tile with raw values renders with a processor.
    frame = fisheye_frame()
    p = configured()
    p.set_pan_tilt_zoom(*ptz)
    d = hemiview.Dewarper(WIDTH, HEIGHT, format="RGB", lens="classic", center=(320, 240), radius=220,
                          size=(320, 240), ptz=ptz)
    assert np.array_equal(d.render(frame), p.view(frame))


def test_gray_frames():
    frame = fisheye_frame()[..., 0].copy()
    p = hemiview.Processor()
    p.configure(WIDTH, HEIGHT, 1, center=(320, 240), radius=220, output_size=(160, 120))
    assert p.view(frame).shape == (120, 160)


def test_errors():
    p = hemiview.Processor()
    frame = fisheye_frame()
    with pytest.raises(ValueError, match="configure"):
        p.view(frame)
    with pytest.raises(ValueError, match="center"):
        p.configure(WIDTH, HEIGHT, 3, output_size=(320, 240))
    with pytest.raises(ValueError):
        p.configure(0, HEIGHT, 3, center=(1, 1), radius=1)
    with pytest.raises(ValueError):
        p.configure(WIDTH, HEIGHT, 0, center=(1, 1), radius=1)
    with pytest.raises(TypeError):
        p.configure(WIDTH, HEIGHT, 3, center=(1.5, 2), radius=1)
    with pytest.raises(ValueError, match="interpolation|cubic"):
        p.configure(WIDTH, HEIGHT, 3, center=(1, 1), radius=1, interpolation="cubic")
    p = configured(panorama_size=None)
    with pytest.raises(ValueError, match="panorama_size"):
        p.panorama(frame)
    with pytest.raises(ValueError, match="shape"):
        p.view(frame[:, :, :2])
    with pytest.raises(TypeError, match="uint8"):
        p.view(frame.astype(np.float32))
    with pytest.raises(ValueError, match="shape"):
        p.view(frame, np.zeros((240, 321, 3), np.uint8))
    with pytest.raises(ValueError, match="overlap"):
        p.view(frame, frame[:240, :320])
    with pytest.raises(ValueError, match="finite"):
        p.pan = float("nan")
    with pytest.raises(TypeError):
        p.set_pan_tilt_zoom("a", 1, 1)


def test_configure_from_another_thread_is_safe():
    # Misuse: one thread configures the processor anew (other sizes) while
    # others render with it. Every render writes a whole array of a size that
    # was configured, or refuses; nothing is written outside an array.
    import threading

    frame = fisheye_frame()
    p = configured()
    sizes = [(320, 240), (160, 120), (640, 480)]
    start = threading.Barrier(3)
    shapes, refusals = set(), []

    def configure():
        start.wait()
        for i in range(300):
            p.configure(WIDTH, HEIGHT, 3, center=(320, 240), radius=220, output_size=sizes[i % 3])

    def render():
        start.wait()
        for _ in range(300):
            try:
                shapes.add(p.view(frame).shape)
            except ValueError as error:
                refusals.append(str(error))

    threads = [threading.Thread(target=configure)] + [threading.Thread(target=render) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert shapes <= {(h, w, 3) for w, h in sizes} and shapes
    assert all("configured anew" in r for r in refusals)
