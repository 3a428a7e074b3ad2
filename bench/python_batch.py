"""How hemiview.batch scales with local worker processes.

Writes a synthetic fisheye clip (MJPG, the tool's sample frame moved a
little every frame), then dewarps it into a quad with 1, 2 and 4 workers
(chunks of --chunk frames, one task each, a fresh output folder per run) and
prints frames per second, the ratio to one worker, and the bytes each task
reads and writes: what a cluster of several machines would move per task.

    build/python-venv/bin/python bench/python_batch.py [--frames 240] [--chunk 20] [--workers 1,2,4]
"""

import argparse
import os
import shutil
import tempfile
import time

import cv2
import numpy as np

from hemiview import batch


def scene(width, height, seed):
    """A fisheye-looking frame: a textured disc on black."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    cx, cy, r = width / 2 - 0.5, height / 2 - 0.5, min(width, height) * 0.48
    rho = np.hypot(x - cx, y - cy)
    phi = np.arctan2(y - cy, x - cx) + seed * 0.01
    base = 120 + 60 * np.sin(phi * 12) * np.cos(rho / 9)
    frame = np.zeros((height, width, 3), np.uint8)
    for c in range(3):
        frame[..., c] = np.where(rho <= r, np.clip(base + 30 * c, 0, 255), 0)
    return frame


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--frames", type=int, default=240)
    p.add_argument("--chunk", type=int, default=20)
    p.add_argument("--size", default="1280x960", help="the clip's frames, WxH")
    p.add_argument("--workers", default="1,2,4")
    args = p.parse_args()
    width, height = map(int, args.size.split("x"))
    root = tempfile.mkdtemp(prefix="hemiview-batch-bench-")
    try:
        clip = os.path.join(root, "clip.avi")
        writer = cv2.VideoWriter(clip, cv2.VideoWriter_fourcc(*"MJPG"), 25, (width, height))
        for i in range(args.frames):
            writer.write(scene(width, height, i))
        writer.release()
        print(f"clip: {args.frames} frames {width}x{height} MJPG, {os.path.getsize(clip) / 1e6:.1f} MB; "
              f"quad {width}x{height}, chunks of {args.chunk} frames, {os.cpu_count()} cores")
        options = dict(layout="quad", tilt=-40.0, fov=90.0, center=(width / 2 - 0.5, height / 2 - 0.5),
                       radius=min(width, height) * 0.48)
        base = None
        for workers in [int(w) for w in args.workers.split(",")]:
            out = os.path.join(root, f"out{workers}")
            summary = batch.run([clip], out, workers=workers, chunk_frames=args.chunk, progress=False, **options)
            assert not summary.failures, summary.failures
            rate = summary.frames / summary.seconds
            base = base or rate
            print(f"{workers} worker{'s' * (workers > 1)}: {summary.frames} frames in {summary.seconds:.2f} s, "
                  f"{rate:.1f} frames/s, {rate / base:.2f}x one worker; per task "
                  f"{summary.bytes_read / summary.tasks / 1e6:.2f} MB read, "
                  f"{summary.bytes_written / summary.tasks / 1e6:.2f} MB written "
                  f"({summary.tasks} tasks)")
            shutil.rmtree(out)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
