"""examples/dewarp_video.py on a short generated clip: every frame read with
OpenCV, dewarped into a quad and written to a video."""

import os
import subprocess
import sys

import cv2
import numpy as np

from conftest import CX, CY, HEIGHT, R, WIDTH, fisheye_frame

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dewarp_video.py")


def write_clip(path, frames):
    writer = cv2.VideoWriter(str(path), cv2.VideoWriter_fourcc(*"MJPG"), 10.0, (WIDTH, HEIGHT))
    assert writer.isOpened()
    for k in range(frames):
        writer.write(fisheye_frame(seed=k))
    writer.release()


def read_all(path):
    capture = cv2.VideoCapture(str(path))
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        frames.append(frame)
    capture.release()
    return frames


def test_example_dewarps_a_clip_into_a_quad(tmp_path):
    clip, out, snapshot = tmp_path / "fisheye.avi", tmp_path / "quad.avi", tmp_path / "quad.png"
    write_clip(clip, 12)
    result = subprocess.run([sys.executable, EXAMPLE, str(clip), str(out), "--snapshot", str(snapshot),
                             "--sweep", "5", "--center", f"{CX},{CY}", "--radius", str(R)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("12 frames 640x480 -> 640x480 (quad)")
    frames = read_all(out)
    assert len(frames) == 12
    assert all(f.shape == (HEIGHT, WIDTH, 3) for f in frames)
    first = cv2.imread(str(snapshot))
    assert first.shape == (HEIGHT, WIDTH, 3) and first.mean() > 40
    # The sweep turns the views: later frames differ from the first beyond JPEG noise.
    assert np.abs(frames[-1].astype(int) - frames[0].astype(int)).mean() > 5


def test_example_reports_a_frame_without_a_circle(tmp_path):
    clip = tmp_path / "black.avi"
    writer = cv2.VideoWriter(str(clip), cv2.VideoWriter_fourcc(*"MJPG"), 10.0, (WIDTH, HEIGHT))
    writer.write(np.zeros((HEIGHT, WIDTH, 3), np.uint8))
    writer.release()
    result = subprocess.run([sys.executable, EXAMPLE, str(clip), str(tmp_path / "out.avi")],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode != 0 and "circle" in result.stderr


def test_example_detects_the_circle(tmp_path):
    clip, out = tmp_path / "fisheye.avi", tmp_path / "view.avi"
    write_clip(clip, 3)
    result = subprocess.run([sys.executable, EXAMPLE, str(clip), str(out), "--layout", "view"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert len(read_all(out)) == 3
