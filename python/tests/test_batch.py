"""hemiview.batch: the tool's pixels for the same options, videos in chunks,
resuming, failures reported while the rest goes on, local processes, a Dask
LocalCluster, and a scheduler with two workers as separate processes, one of
them killed mid-batch."""

import json
import os
import signal
import subprocess
import sys

import cv2
import numpy as np
import pytest

import hemiview
from hemiview import batch
from conftest import fisheye_frame

W, H = 320, 240
CX, CY, R = 159.5, 119.5, 110.0
OPTIONS = dict(layout="quad", tilt=-35.0, fov=95.0, size=(320, 240))


def write_images(folder, count=3):
    paths = []
    for i in range(count):
        frame = fisheye_frame(W, H, CX, CY, R, seed=i + 1)
        path = folder / f"img{i}.png"
        assert cv2.imwrite(str(path), frame if i % 2 == 0 else cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY))
        paths.append(path)
    return paths


def write_video(path, frames=12):
    writer = cv2.VideoWriter(str(path), cv2.VideoWriter_fourcc(*"MJPG"), 10, (W, H))
    assert writer.isOpened()
    for i in range(frames):
        writer.write(fisheye_frame(W, H, CX, CY, R, seed=10 + i))
    writer.release()
    return path


def expected_image(path, options):
    image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    fmt = "GRAY8" if image.ndim == 2 else "BGR"
    return hemiview.Dewarper(image.shape[1], image.shape[0], format=fmt, threads=1, **options).render(image)


def expected_video(path, options):
    capture = cv2.VideoCapture(str(path))
    ok, frame = capture.read()
    d = hemiview.Dewarper(frame.shape[1], frame.shape[0], format="BGR", threads=1, **options)
    frames = []
    while ok:
        frames.append(d.render(frame))
        ok, frame = capture.read()
    return frames


def check_outputs(out, images, videos, options):
    for path in images:
        got = cv2.imread(str(out / (path.stem + ".png")), cv2.IMREAD_UNCHANGED)
        assert np.array_equal(got, expected_image(path, options)), path
    for path in videos:
        frames = expected_video(path, options)
        names = sorted(n for n in os.listdir(out / path.stem) if n.endswith(".png"))
        assert names == [f"{i:06d}.png" for i in range(len(frames))]
        for i, frame in enumerate(frames):
            assert np.array_equal(cv2.imread(str(out / path.stem / names[i])), frame), (path, i)
    leftovers = [n for _, _, files in os.walk(out) for n in files if n.endswith(".tmp")]
    assert not leftovers


@pytest.fixture
def inputs(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    images = write_images(folder)
    videos = [write_video(folder / "clip.avi")]
    return folder, images, videos


def test_local_workers_chunks_and_resume(tmp_path, inputs):
    folder, images, videos = inputs
    out = tmp_path / "out"
    results = []
    summary = batch.run([folder], out, workers=2, chunk_frames=5, on_result=results.append, **OPTIONS)
    assert not summary.failures, summary.failures
    assert (summary.files, summary.frames, summary.tasks, summary.skipped) == (4, 3 + 12, 3 + 3, 0)
    assert "15 frames" in str(summary)
    assert sorted(r["frames"] for r in results) == [1, 1, 1, 2, 5, 5]
    check_outputs(out, images, videos, OPTIONS)
    # A second run finds everything complete and rewrites nothing.
    stamp = {p: os.stat(p).st_mtime_ns for p in out.rglob("*.png")}
    again = batch.run([folder], out, workers=2, chunk_frames=5, **OPTIONS)
    assert (again.tasks, again.skipped, again.frames) == (0, 6, 0)
    assert stamp == {p: os.stat(p).st_mtime_ns for p in out.rglob("*.png")}
    # A lost output (and a chunk whose marker is gone) is made again.
    os.remove(out / "img1.png")
    os.remove(out / "clip" / ".chunk-000005-000010")
    redo = batch.run([folder], out, workers=1, chunk_frames=5, **OPTIONS)
    assert (redo.tasks, redo.skipped, redo.frames) == (2, 4, 6)
    check_outputs(out, images, videos, OPTIONS)


def test_a_bad_file_is_reported_and_the_rest_goes_on(tmp_path, inputs):
    folder, images, videos = inputs
    (folder / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    (folder / "broken.avi").write_bytes(os.urandom(2000))
    (folder / "deep.png").write_bytes(cv2.imencode(".png", np.zeros((8, 8), np.uint16))[1].tobytes())
    out = tmp_path / "out"
    summary = batch.run([folder, tmp_path / "missing.jpg"], out, workers=2, **OPTIONS)
    reasons = {os.path.basename(f.path): f.reason for f in summary.failures}
    assert set(reasons) == {"broken.png", "broken.avi", "deep.png", "missing.jpg"}
    assert "not an image" in reasons["broken.png"] and "not a video" in reasons["broken.avi"]
    assert "uint16" in reasons["deep.png"] and "no such file" in reasons["missing.jpg"]
    check_outputs(out, images, videos, OPTIONS)
    assert not (out / "broken.png").exists()


@pytest.mark.parametrize(
    "command, args, options",
    [
        ("view", ["--pan", "30", "--tilt", "-40", "--fov", "80", "--size", "160x120"],
         dict(pan=30.0, tilt=-40.0, fov=80.0, size=(160, 120))),
        ("layout quad", ["--tilt", "-35", "--fov", "95", "--size", "320x240", "--interp", "nearest"],
         dict(layout="quad", tilt=-35.0, fov=95.0, size=(320, 240), interpolation="nearest")),
        ("panorama", ["--elevation", "-70,-5", "--size", "400x90", "--mount", "floor", "--lens", "equisolid"],
         dict(layout="panorama", elevation=(-70.0, -5.0), size=(400, 90), mount="floor", lens="equisolid")),
        ("view", ["--center", f"{CX},{CY}", "--radius", str(R), "--lens-fov", "190"],
         dict(center=(CX, CY), radius=R, lens_fov=190.0)),
    ],
)
def test_the_command_writes_the_tools_pixels(tool, tmp_path, command, args, options):
    folder = tmp_path / "in"
    folder.mkdir()
    images = write_images(folder, 2)  # a BGR and a gray image
    out = tmp_path / "out"
    layout = command.split()[-1] if command != "view" else "view"
    result = subprocess.run([sys.executable, "-m", "hemiview.batch", str(folder), "-o", str(out), "--workers", "1",
                             "--layout", layout, *args], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "2 files, 2 frames" in result.stdout
    for path in images:
        made = tmp_path / (path.stem + "-tool.png")
        ran = subprocess.run([tool, *command.split(), str(path), "-o", str(made), *args], capture_output=True,
                             text=True)
        assert ran.returncode == 0, ran.stderr
        assert np.array_equal(cv2.imread(str(out / (path.stem + ".png")), cv2.IMREAD_UNCHANGED),
                              cv2.imread(str(made), cv2.IMREAD_UNCHANGED)), path
    check_outputs(out, images, [], options)


@pytest.mark.parametrize(
    "argv, words",
    [
        (["--tilt", "x"], "--tilt"),
        (["--size", "10"], "WxH"),
        (["--elevation", "-5"], "LOW,HIGH"),
        (["--fov", "200"], "fov"),
        (["--layout", "triple"], "layout"),
        (["--lens", "fish"], "fish"),
        (["--chunk-frames", "0"], "chunk_frames"),
    ],
)
def test_bad_options_stop_before_any_work(tmp_path, argv, words):
    result = subprocess.run([sys.executable, "-m", "hemiview.batch", str(tmp_path), "-o", str(tmp_path / "o"),
                             *argv], capture_output=True, text=True)
    assert result.returncode == 2 and words in result.stderr


def test_bad_arguments_of_run(tmp_path):
    with pytest.raises(TypeError, match="zoom"):
        batch.run([tmp_path], tmp_path / "o", zoom=2)
    with pytest.raises(ValueError, match="workers"):
        batch.run([tmp_path], tmp_path / "o", workers=0)


distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")


def test_a_local_cluster(tmp_path, inputs):
    folder, images, videos = inputs
    out = tmp_path / "out"
    (folder / "broken.jpg").write_bytes(b"\xff\xd8 no image")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        summary = batch.run([folder], out, scheduler=client, chunk_frames=4, **OPTIONS)
    assert [os.path.basename(f.path) for f in summary.failures] == ["broken.jpg"]
    assert (summary.files, summary.frames, summary.tasks) == (5, 15, 3 + 3 + 1)
    check_outputs(out, images, videos, OPTIONS)


def test_separate_scheduler_and_workers_with_one_killed(tmp_path, inputs):
    folder, images, videos = inputs
    for i in range(3):
        write_video(folder / f"more{i}.avi", frames=8)
    videos += [folder / f"more{i}.avi" for i in range(3)]
    out = tmp_path / "out"
    file = tmp_path / "scheduler.json"
    started = []
    try:
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(file)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(scheduler_file=str(file), timeout=30) as client:
            for _ in range(2):
                started.append(subprocess.Popen(
                    [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", str(file),
                     "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            client.wait_for_workers(2, timeout=60)
            victim = started[1]

            def kill_one(result):
                if victim.poll() is None:
                    victim.send_signal(signal.SIGKILL)  # a worker process this test started
                    victim.wait()

            address = json.loads(file.read_text())["address"]
            assert address.startswith("tcp://127.0.0.1:")
            summary = batch.run([folder], out, scheduler=address, chunk_frames=3, on_result=kill_one, **OPTIONS)
            assert victim.returncode == -signal.SIGKILL
        assert not summary.failures, summary.failures
        assert summary.frames == 3 + 12 + 3 * 8
        check_outputs(out, images, videos, OPTIONS)
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=30)


def test_stubs_and_docstrings():
    import ast

    stub = ast.parse(open(os.path.join(os.path.dirname(batch.__file__), "batch.pyi")).read())
    names = {n.name for n in stub.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    names |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    public = {n for n in dir(batch) if not n.startswith("_") and (n.isupper() or getattr(batch, n).__class__.__name__
              in ("function", "type") and getattr(getattr(batch, n), "__module__", "") == batch.__name__)}
    assert names == public
    for name in public - {n for n in public if n.isupper()}:
        assert getattr(batch, name).__doc__, name
