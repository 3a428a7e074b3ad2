#!/usr/bin/env python3
"""Dewarps a fisheye video with hemiview and OpenCV.

Reads IN frame by frame with OpenCV, renders each frame into a layout of
views (a 2 x 2 quad by default) and writes the result to OUT:

    python3 examples/dewarp_video.py fisheye.mp4 quad.avi
    python3 examples/dewarp_video.py fisheye.mp4 pano.avi --layout panorama --snapshot pano.jpg

The fisheye circle is detected on the first frame unless --center and
--radius are given. Each frame is read in place (OpenCV's BGR arrays are
C-contiguous) and rendered into one output array that is reused for every
frame.
"""

import argparse
import sys
import time

import cv2

import hemiview


def pair(text, kind=float):
    parts = text.replace("x", ",").split(",")
    if len(parts) != 2:
        raise argparse.ArgumentTypeError(f"expected two values, got '{text}'")
    return tuple(kind(p) for p in parts)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="the fisheye video (anything OpenCV reads)")
    parser.add_argument("output", help="the video to write (.avi with MJPG by default)")
    parser.add_argument("--layout", default="quad", choices=hemiview.LAYOUTS)
    parser.add_argument("--size", type=lambda t: pair(t, int), help="output WxH (default: the layout's)")
    parser.add_argument("--lens", default="equidistant", choices=hemiview.LENSES)
    parser.add_argument("--lens-fov", type=float, default=180.0)
    parser.add_argument("--mount", default="ceiling", choices=hemiview.MOUNTS)
    parser.add_argument("--center", type=pair, help="X,Y of the fisheye circle (default: detected)")
    parser.add_argument("--radius", type=float, help="radius of the fisheye circle (default: detected)")
    parser.add_argument("--pan", type=float, default=0.0, help="first view's pan in degrees")
    parser.add_argument("--tilt", type=float, default=-35.0, help="views' tilt in degrees")
    parser.add_argument("--fov", type=float, default=90.0, help="views' horizontal field of view")
    parser.add_argument("--sweep", type=float, default=0.0, help="degrees the pan turns per frame")
    parser.add_argument("--threads", type=int, default=0, help="render threads (0: one per core)")
    parser.add_argument("--codec", default="MJPG", help="four-character code of the output codec")
    parser.add_argument("--frames", type=int, default=0, help="stop after this many frames (0: all)")
    parser.add_argument("--snapshot", help="also save the first output frame to this image file")
    args = parser.parse_args(argv)

    capture = cv2.VideoCapture(args.input)
    if not capture.isOpened():
        sys.exit(f"cannot open {args.input}")
    ok, frame = capture.read()
    if not ok:
        sys.exit(f"{args.input} has no frames")
    height, width = frame.shape[:2]
    fps = capture.get(cv2.CAP_PROP_FPS) or 25.0

    options = dict(format="BGR", lens=args.lens, lens_fov=args.lens_fov, mount=args.mount, layout=args.layout,
                   size=args.size, center=args.center, radius=args.radius, threads=args.threads)
    if args.layout in ("view", "quad"):
        options.update(pan=args.pan, tilt=args.tilt, fov=args.fov)
    else:
        options.update(start=args.pan)
    try:
        dewarper = hemiview.Dewarper(width, height, **options)
        out = dewarper.render(frame)  # the first frame also finds the circle
    except ValueError as error:
        sys.exit(f"{args.input}: {error}")
    out_height, out_width = out.shape[:2]
    writer = cv2.VideoWriter(args.output, cv2.VideoWriter_fourcc(*args.codec), fps, (out_width, out_height))
    if not writer.isOpened():
        sys.exit(f"cannot write {args.output} with codec {args.codec}")
    if args.snapshot:
        cv2.imwrite(args.snapshot, out)

    count, start = 0, time.perf_counter()
    while ok:
        if count:
            if args.sweep:
                turn = (args.pan + args.sweep * count) % 360
                if args.layout in ("view", "quad"):
                    dewarper.pan = turn
                else:
                    dewarper.start = turn
            dewarper.render(frame, out=out)  # into the same array every frame
        writer.write(out)
        count += 1
        if args.frames and count >= args.frames:
            break
        ok, frame = capture.read()
    elapsed = time.perf_counter() - start
    writer.release()
    capture.release()
    cx, cy = dewarper.center
    print(f"{count} frames {width}x{height} -> {out_width}x{out_height} ({args.layout}), "
          f"circle {cx:.1f},{cy:.1f} r {dewarper.radius:.1f}, {count / max(elapsed, 1e-9):.0f} frames/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
