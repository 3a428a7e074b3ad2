"""The GIL is released while the library renders: Dewarpers in several Python
threads render side by side, and one Dewarper shared by threads stays safe."""

import os
import threading
import time

import numpy as np
import pytest

import hemiview
from conftest import CX, CY, HEIGHT, R, WIDTH, fisheye_frame


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def render_loop(d, frame, out, frames):
    for i in range(frames):
        d.pan = (i * 7.0) % 360  # a new map each frame: CPU-bound geometry, not memory bandwidth
        d.render(frame, out)


def run_threads(count, frames, frame, size=(320, 240)):
    dewarpers = [hemiview.Dewarper(WIDTH, HEIGHT, center=(CX, CY), radius=R, size=size, threads=1) for _ in range(count)]
    outs = [np.empty((size[1], size[0], 3), np.uint8) for _ in range(count)]
    start = threading.Barrier(count + 1)
    done = threading.Barrier(count + 1)

    def work(k):
        start.wait()
        render_loop(dewarpers[k], frame, outs[k], frames)
        done.wait()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    done.wait()
    elapsed = time.perf_counter() - t0
    for t in threads:
        t.join()
    return elapsed


@pytest.mark.skipif(cores() < 4, reason="needs at least 4 cores")
def test_four_dewarpers_in_four_threads_scale():
    # Four threads render four times the frames of one: with the GIL released
    # they take about as long. Asserted loosely (2.5x the throughput of one
    # thread), as the best of a few rounds so a busy machine does not fail it;
    # bench/python_threads.py measures the ratio.
    # A small view whose map stays in the core's cache, recomputed every frame:
    # the work is arithmetic, not memory bandwidth that four cores share.
    frame = fisheye_frame()
    frames = 300
    run_threads(1, 3, frame)  # warm
    best = 0.0
    for _ in range(5):
        one = run_threads(1, frames, frame)
        four = run_threads(4, frames, frame)
        best = max(best, 4 * one / four)
        if best >= 2.5:
            break
    assert best >= 2.5, f"four threads gave {best:.2f}x the throughput of one"


def test_one_dewarper_shared_by_threads_is_safe():
    # Misuse: several threads render and steer one Dewarper at once. The lock
    # inside serialises them; every output is a whole render of some pan.
    frame = fisheye_frame()
    d = hemiview.Dewarper(WIDTH, HEIGHT, center=(CX, CY), radius=R, size=(160, 120), interpolation="nearest")
    pans = [0.0, 90.0, 180.0, 270.0]
    expected = {}
    for p in pans:
        d.pan = p
        expected[p] = d.render(frame).tobytes()
    start = threading.Barrier(4)
    failures = []

    def work(k):
        out = np.empty((120, 160, 3), np.uint8)
        start.wait()
        for i in range(200):
            if k == 0:
                d.pan = pans[i % 4]
            else:
                d.render(frame, out)
                if out.tobytes() not in expected.values():
                    failures.append(i)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
