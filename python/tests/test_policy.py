"""The table of layout cases every front-end runs (tests/policy/cases.json):
each case given to a Dewarper as keyword arguments and attributes, the way a
Python user writes it, renders exactly the bytes the library renders for the
case's description (the folder of hemiview_policy_reference's renders, named
by HEMIVIEW_POLICY)."""

import json
import os

import numpy as np
import pytest

import hemiview

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = json.load(open(os.path.join(HERE, "..", "..", "tests", "policy", "cases.json")))
REFERENCE = os.environ.get("HEMIVIEW_POLICY")

# The table's names that a Dewarper spells otherwise.
RENAMED = {"range": "color_range"}
# Values of a case that are not the Dewarper's.
NOT_OPTIONS = {"name", "format", "steer", "fade_in", "low", "high"}


def options_of(case):
    """The keyword arguments of a case."""
    options = {RENAMED.get(k, k): (tuple(v) if isinstance(v, list) else v)
               for k, v in case.items() if k not in NOT_OPTIONS}
    if "low" in case:
        options["elevation"] = (case["low"], case["high"])
    if "calibration" in case:  # named relative to cases.json
        options["calibration"] = os.path.join(HERE, "..", "..", "tests", "policy", case["calibration"])
    return options


def steer(dewarper, values):
    """The case's steering values, set as attributes."""
    values = dict(values)
    if "low" in values:
        dewarper.elevation = (values.pop("low"), values.pop("high"))
    for name, value in values.items():
        setattr(dewarper, name, value)


def frame_of(fmt, width, height):
    raw = np.fromfile(os.path.join(REFERENCE, f"in.{fmt}.raw"), np.uint8)
    if fmt in ("I420", "YV12", "NV12", "NV21"):
        return raw
    channels = raw.size // (width * height)
    return raw.reshape(height, width) if channels == 1 else raw.reshape(height, width, channels)


def expected(name, suffix=""):
    return np.fromfile(os.path.join(REFERENCE, f"{name}{suffix}.out"), np.uint8)


@pytest.mark.skipif(REFERENCE is None, reason="HEMIVIEW_POLICY names no folder of reference renders")
@pytest.mark.parametrize("case", CASES["cases"], ids=[c["name"] for c in CASES["cases"]])
def test_case_renders_the_librarys_bytes(case):
    if case.get("fade_in") and not ("center" in case and "radius" in case):
        pytest.skip("a Dewarper finds the circle in the first frame it is given: a host gives it one that shows it")
    width, height = CASES["input"]["width"], CASES["input"]["height"]
    fmt = case.get("format", "RGB")
    d = hemiview.Dewarper(width, height, format=fmt, **options_of(case))
    frame = frame_of(fmt, width, height)
    out = d.render(frame)
    assert np.array_equal(out.reshape(-1), expected(case["name"])), case["name"]
    if "steer" in case:
        steer(d, case["steer"])
        out = d.render(frame)
        assert np.array_equal(out.reshape(-1), expected(case["name"], ".steered")), case["name"]


def test_translation_of_keyword_arguments():
    """Keyword arguments and attributes read back as the layer resolved them."""
    d = hemiview.Dewarper(640, 480, center=(320, 240), radius=228, layout="double-panorama", start=60,
                          elevation=(-70, -10), projection="cylindrical", color_range="full")
    assert (d.start, d.span, d.elevation, d.projection, d.color_range) == (60, 180, (-70, -10), "cylindrical",
                                                                           "full")
    with pytest.raises(ValueError, match="span"):
        d.span = 90
    q = hemiview.Dewarper(640, 480, center=(320, 240), radius=228, layout="quad", start=45)
    assert (q.pan, q.start) == (45, 45)  # a quad's start is its first pan
    q.pan = 100  # the value set last counts, by either name
    assert (q.pan, q.start) == (100, 100)
    with pytest.raises(ValueError, match="not both"):
        hemiview.Dewarper(640, 480, center=(320, 240), radius=228, layout="quad", pan=10, start=45)
    # One thread per core unless told otherwise, as in every front-end.
    assert hemiview.Dewarper(640, 480, center=(320, 240), radius=228).threads == min(os.cpu_count(), 64)
    assert hemiview.Dewarper(640, 480, center=(320, 240), radius=228, threads=1).threads == 1
