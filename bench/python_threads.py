#!/usr/bin/env python3
"""Measures the Python package: how renders in several Python threads scale
(the GIL is released while the library renders), and a Dewarper's frame rate
beside OpenCV's cv2.remap on the same frame and an equivalent map, in the
same run. Prints ratios.

    build/python-venv/bin/python bench/python_threads.py [--frames N] [--threads 1,2,4,8]
"""

import argparse
import os
import threading
import time

import cv2
import numpy as np

import hemiview

W, H = 1920, 1440
CX, CY, R = (W - 1) / 2, (H - 1) / 2, 700.0


def scene():
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:H, 0:W]
    inside = np.hypot(x - CX, y - CY) <= R
    frame = rng.integers(40, 256, size=(H, W, 3), dtype=np.uint8)
    frame[~inside] = 0
    return frame


def run(count, frames, frame, size, steer):
    dewarpers = [hemiview.Dewarper(W, H, format="BGR", center=(CX, CY), radius=R, size=size, threads=1) for _ in range(count)]
    outs = [np.empty((size[1], size[0], 3), np.uint8) for _ in range(count)]
    for d, o in zip(dewarpers, outs):
        d.render(frame, o)
    barrier = threading.Barrier(count + 1)
    finish = threading.Barrier(count + 1)

    def work(k):
        d, o = dewarpers[k], outs[k]
        barrier.wait()
        for i in range(frames):
            if steer:
                d.pan = (i * 3.0) % 360
            d.render(frame, o)
        finish.wait()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    barrier.wait()
    t0 = time.perf_counter()
    finish.wait()
    elapsed = time.perf_counter() - t0
    for t in threads:
        t.join()
    return count * frames / elapsed


def view_map(size, pan=0.0, tilt=-45.0, fov=90.0):
    """The source points of the Dewarper's default view (equidistant 180-degree
    ceiling lens), from the camera conventions, as float maps for cv2.remap."""
    w, h = size
    p, t = np.radians(pan), np.radians(tilt)
    forward = np.array([np.sin(p) * np.cos(t), np.cos(p) * np.cos(t), np.sin(t)])
    right = np.array([np.cos(p), -np.sin(p), 0.0])
    up = np.cross(right, forward)
    f = (w / 2) / np.tan(np.radians(fov) / 2)
    j, i = np.mgrid[0:h, 0:w].astype(np.float64)
    ray = (forward[:, None, None] + ((i - (w - 1) / 2) / f) * right[:, None, None]
           - ((j - (h - 1) / 2) / f) * up[:, None, None])
    xc, yc, zc = ray[0], -ray[1], -ray[2]  # ceiling: x east, y south, z down
    theta = np.arctan2(np.hypot(xc, yc), zc)
    phi = np.arctan2(yc, xc)
    r = R * theta / (np.pi / 2)
    return (CX + r * np.cos(phi)).astype(np.float32), (CY + r * np.sin(phi)).astype(np.float32)


def remap_peer(frame, size, frames):
    """cv2.remap, bilinear, of the same view: a float map converted once to
    OpenCV's 16-bit fixed-point form, replayed every frame on one thread."""
    w, h = size
    m1, m2 = cv2.convertMaps(*view_map(size), cv2.CV_16SC2)
    out = np.empty((h, w, 3), np.uint8)
    cv2.setNumThreads(1)
    cv2.remap(frame, m1, m2, cv2.INTER_LINEAR, dst=out)
    t0 = time.perf_counter()
    for _ in range(frames):
        cv2.remap(frame, m1, m2, cv2.INTER_LINEAR, dst=out)
    return frames / (time.perf_counter() - t0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--threads", default="1,2,4")
    args = parser.parse_args()
    counts = [int(c) for c in args.threads.split(",")]
    frame = scene()
    print(f"input {W}x{H} BGR, {os.cpu_count()} cores")
    for label, size, steer in [("new map every frame (pan turns), 960x720 view", (960, 720), True),
                               ("kept map, 960x720 view", (960, 720), False)]:
        base = None
        for count in counts:
            rate = run(count, args.frames, frame, size, steer)
            base = base or rate
            print(f"  {label}: {count} thread(s) {rate:8.1f} frames/s  {rate / base:5.2f}x one thread")
    ours = run(1, args.frames * 4, frame, (960, 720), False)
    peer = remap_peer(frame, (960, 720), args.frames * 4)
    print(f"  one thread, kept map: Dewarper.render {ours:.1f} frames/s, cv2.remap (16-bit map, bilinear) "
          f"{peer:.1f} frames/s: {ours / peer:.2f}x")


if __name__ == "__main__":
    main()
