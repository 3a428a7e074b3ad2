"""A calibration file as OpenCV's fisheye calibration saves it, written here
by cv2.FileStorage and given to a Dewarper: its views sample where
cv2.fisheye.projectPoints puts their pixels' directions."""

import numpy as np
import pytest

import hemiview

cv2 = pytest.importorskip("cv2")

K = np.array([[412.5, 0.0, 318.2], [0.0, 418.0, 241.7], [0.0, 0.0, 1.0]])
D = np.array([[0.021], [-0.0054], [0.0012], [-0.0002]])


def write(path, size):
    fs = cv2.FileStorage(str(path), cv2.FILE_STORAGE_WRITE)
    fs.write("K", K)
    fs.write("D", D)
    fs.write("image_width", size[0])
    fs.write("image_height", size[1])
    fs.release()


@pytest.mark.parametrize("suffix, size", [(".yml", (640, 480)), (".json", (1280, 960))],
                         ids=["yaml-same-size", "json-twice-the-size"])
def test_views_sample_where_opencv_projects(tmp_path, suffix, size):
    path = tmp_path / ("calibration" + suffix)
    write(path, size)
    s = 640 / size[0]  # the calibration's frames to these
    # The polynomial reaches far beyond the frame: its circle is large.
    d = hemiview.Dewarper(640, 480, calibration=str(path), radius=800.0 * s, layout="quad", size=(400, 300),
                          tilt=-40.0, fov=80.0)
    k = K.copy()
    k[0, 0] *= s
    k[1, 1] *= s
    k[0, 2] = (K[0, 2] + 0.5) * s - 0.5
    k[1, 2] = (K[1, 2] + 0.5) * s - 0.5
    v, u = np.mgrid[0:150:7, 0:200:9]
    uv = np.stack([u.ravel(), v.ravel()], axis=1).astype(np.float64)
    for tile in range(4):
        xy = d.fisheye_points(tile, uv)
        world = d.directions(tile, uv)
        # A ceiling camera: image right east, image down south, lens axis down.
        camera = np.stack([world[:, 0], -world[:, 1], -world[:, 2]], axis=1)
        expected, _ = cv2.fisheye.projectPoints(camera.reshape(-1, 1, 3), np.zeros(3), np.zeros(3), k, D)
        seen = np.isfinite(xy[:, 0])
        assert seen.mean() > 0.9
        assert np.abs(xy[seen] - expected.reshape(-1, 2)[seen]).max() < 0.1


def test_a_calibration_that_cannot_be_read_is_a_value_error(tmp_path):
    bad = tmp_path / "bad.yml"
    bad.write_text("K: [1, 2]\n")
    with pytest.raises(ValueError, match="bad.yml"):
        hemiview.Dewarper(640, 480, calibration=str(bad), radius=300.0)
    with pytest.raises(ValueError, match="missing.yml"):
        hemiview.Dewarper(640, 480, calibration=str(tmp_path / "missing.yml"), radius=300.0)
    with pytest.raises(TypeError):
        hemiview.Dewarper(640, 480, calibration=3, radius=300.0)
