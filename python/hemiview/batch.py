"""Batches of fisheye images and videos, dewarped on local worker processes
or on a Dask distributed cluster.

    python -m hemiview.batch IN... -o OUT_DIR [--layout quad --tilt -35 ...]
    hemiview.batch.run(["a.jpg", "clips/"], "out", layout="quad", tilt=-35)

Inputs are files or folders (the images and videos directly inside them).
Every option of hemiview.Dewarper is an option of the batch, with the tool's
spelling on the command line (--lens-fov, --size WxH, --center X,Y,
--elevation LOW,HIGH, --interp ...). Outputs are named after the inputs:

- an image IN/name.ext (read with OpenCV: gray, BGR or BGRA) gives
  OUT/name.png, the pixels `hemiview view|layout` writes for the same options;
- a video IN/name.ext (decoded by OpenCV) gives the folder OUT/name/ of
  frames 000000.png, 000001.png, ... in BGR, worked on in chunks of
  chunk_frames frames (one task each).

Each file's circle is detected on its first frame where center or radius is
not given (a chunk of a video reads the video's first frame for it), as every
front-end of hemiview does. Outputs are written to a temporary file in the
output folder and renamed, so an interrupted batch leaves no half files; a
second run skips complete outputs (an image's PNG, a video chunk whose frames
are all written) unless overwrite is set, so a batch resumes where it
stopped. A file that fails (unreadable, damaged, a setting its frames refuse)
is reported with its reason and the others go on. One batch writes into an
output folder at a time.

Work runs on `workers` local processes (default one per core, each rendering
on one thread unless threads= says otherwise), or, with scheduler= (an
address such as tcp://10.0.0.5:8786, or a distributed.Client), as one Dask
task per image or video chunk on a cluster whose workers can import hemiview
and read and write the same paths (a shared file system).
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import re
import secrets
import sys
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

IMAGE_EXTENSIONS = frozenset([".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp", ".pgm", ".ppm", ".pnm"])
VIDEO_EXTENSIONS = frozenset([".avi", ".mp4", ".mkv", ".mov", ".webm", ".mpg", ".mpeg", ".m4v", ".ts", ".mjpg",
                              ".mjpeg", ".wmv", ".flv", ".h264", ".h265", ".y4m"])

#: The Dewarper's keyword arguments a batch passes on (width, height and
#: format come from each file).
DEWARPER_OPTIONS = ("center", "radius", "lens", "lens_fov", "mount", "layout", "size", "interpolation", "threads",
                    "pan", "tilt", "fov", "start", "span", "elevation", "projection", "ptz", "focal", "k",
                    "color_range", "antialias", "compact_map")

_TEMPORARY = re.compile(r"^\..+\.[0-9a-f]{16}\.tmp$")


@dataclass
class Failure:
    """A file (or a chunk of a video) that could not be dewarped, and why."""

    path: str
    reason: str

    def __str__(self) -> str:
        return f"{self.path}: {self.reason}"


@dataclass
class Summary:
    """What a batch did: files planned, frames written, tasks skipped as
    complete, failures, wall time, and the bytes read and written."""

    files: int = 0
    frames: int = 0
    tasks: int = 0
    skipped: int = 0
    failures: List[Failure] = field(default_factory=list)
    seconds: float = 0.0
    bytes_read: int = 0
    bytes_written: int = 0

    def __str__(self) -> str:
        rate = f" ({self.frames / self.seconds:.1f} frames/s)" if self.seconds > 0 and self.frames else ""
        failures = len(self.failures)
        return (f"{self.files} file{'s' * (self.files != 1)}, {self.frames} frame{'s' * (self.frames != 1)} "
                f"written, {self.skipped} task{'s' * (self.skipped != 1)} already complete, {failures} "
                f"failure{'s' * (failures != 1)}, {self.seconds:.2f} s{rate}")


# ---------------------------------------------------------------------------
# Tasks (run on workers: plain values in, plain values out)


def _temporary(path: str) -> str:
    folder, name = os.path.split(path)
    return os.path.join(folder, f".{name}.{secrets.token_hex(8)}.tmp")


def _write_atomic(path: str, data: bytes) -> None:
    temporary = _temporary(path)
    try:
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def _encode_png(image) -> bytes:
    import cv2

    ok, data = cv2.imencode(".png", image)
    if not ok:
        raise ValueError("the output could not be encoded as PNG")
    return data.tobytes()


def _format_of(image) -> str:
    if image.dtype.name != "uint8":
        raise ValueError(f"{image.dtype.name} pixels are not supported (8-bit images only)")
    if image.ndim == 2:
        return "GRAY8"
    if image.ndim == 3 and image.shape[2] in (3, 4):
        return "BGR" if image.shape[2] == 3 else "BGRA"
    raise ValueError(f"an image of shape {image.shape} is not gray, BGR or BGRA")


def _image_task(task: Dict[str, Any]) -> Dict[str, Any]:
    import cv2
    import numpy as np

    import hemiview

    data = np.fromfile(task["path"], np.uint8)
    image = cv2.imdecode(data, cv2.IMREAD_UNCHANGED) if data.size else None
    if image is None:
        raise ValueError("not an image OpenCV can read (unknown format or damaged)")
    d = hemiview.Dewarper(image.shape[1], image.shape[0], format=_format_of(image), **task["options"])
    encoded = _encode_png(d.render(image))
    _write_atomic(task["output"], encoded)
    return dict(frames=1, bytes_read=int(data.size), bytes_written=len(encoded))


def _chunk_marker(folder: str, start: int, end: Optional[int]) -> str:
    return os.path.join(folder, f".chunk-{start:06d}-{'end' if end is None else f'{end:06d}'}")


def _open_video(path: str):
    import cv2

    capture = cv2.VideoCapture(path)
    if not capture.isOpened():
        capture.release()
        raise ValueError("not a video OpenCV can read (unknown format or damaged)")
    return capture


def _video_task(task: Dict[str, Any]) -> Dict[str, Any]:
    import cv2

    import hemiview

    start, end, folder = task["start"], task["end"], task["output"]
    capture = _open_video(task["path"])
    try:
        ok, frame = capture.read()
        if not ok:
            raise ValueError("the video has no frame OpenCV can decode")
        d = hemiview.Dewarper(frame.shape[1], frame.shape[0], format="BGR", **task["options"])
        if d.center is None or d.radius is None or d.size is None:
            d.render(frame)  # the circle of the video's first frame, whichever chunk this is
        if start > 0:
            capture.set(cv2.CAP_PROP_POS_FRAMES, start)
            if int(capture.get(cv2.CAP_PROP_POS_FRAMES)) != start:  # no exact seek: read up to it
                capture.release()
                capture = _open_video(task["path"])
                for _ in range(start):
                    if not capture.grab():
                        break
            ok, frame = capture.read()
        os.makedirs(folder, exist_ok=True)
        out = None
        index, written = start, 0
        while ok and (end is None or index < end):
            out = d.render(frame, out=out)
            encoded = _encode_png(out)
            _write_atomic(os.path.join(folder, f"{index:06d}.png"), encoded)
            written += len(encoded)
            index += 1
            ok, frame = capture.read()
        if index == start and start > 0 and end is not None:
            pass  # the container's frame count was too high: nothing left here
        _write_atomic(_chunk_marker(folder, start, end), str(index - start).encode())
    finally:
        capture.release()
    share = task.get("bytes", 0)
    return dict(frames=index - start, bytes_read=int(share), bytes_written=written)


def process(task: Dict[str, Any]) -> Dict[str, Any]:
    """Runs one task (an image, or a chunk of a video) and returns its
    result: frames and bytes written, or the failure's reason. Never raises
    for a bad file, so one file's failure leaves the others alone."""
    began = time.perf_counter()
    try:
        result = _image_task(task) if task["kind"] == "image" else _video_task(task)
        result["error"] = None
    except Exception as e:  # reported, not raised: the batch goes on
        result = dict(frames=0, bytes_read=0, bytes_written=0, error=f"{type(e).__name__}: {e}")
    result["key"] = task["key"]
    result["seconds"] = time.perf_counter() - began
    return result


# ---------------------------------------------------------------------------
# Planning (on the client)


def _inputs(paths: Iterable[str]) -> Tuple[List[str], List[Failure]]:
    files, failures = [], []
    for path in paths:
        path = os.fspath(path)
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                full = os.path.join(path, name)
                ext = os.path.splitext(name)[1].lower()
                if os.path.isfile(full) and (ext in IMAGE_EXTENSIONS or ext in VIDEO_EXTENSIONS):
                    files.append(full)
        elif os.path.isfile(path):
            files.append(path)
        else:
            failures.append(Failure(path, "no such file or folder"))
    return files, failures


def _is_video(path: str) -> bool:
    ext = os.path.splitext(path)[1].lower()
    if ext in VIDEO_EXTENSIONS:
        return True
    if ext in IMAGE_EXTENSIONS:
        return False
    import cv2  # an unknown extension: a video if OpenCV cannot read it as an image

    return not cv2.haveImageReader(path)


def _video_chunks(path: str, chunk_frames: int) -> List[Tuple[int, Optional[int]]]:
    import cv2

    capture = _open_video(path)
    count = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
    capture.release()
    if count <= 0:
        return [(0, None)]
    starts = list(range(0, count, chunk_frames))
    # The last chunk reads to the end, whatever the container said.
    return [(s, s + chunk_frames if i + 1 < len(starts) else None) for i, s in enumerate(starts)]


def plan(inputs: Iterable[str], output: str, options: Dict[str, Any], chunk_frames: int = 300,
         overwrite: bool = False) -> Tuple[List[Dict[str, Any]], Summary]:
    """The tasks of a batch (those not complete yet) and a summary with the
    files, the tasks already complete and the inputs that failed already."""
    files, failures = _inputs(inputs)
    summary = Summary(failures=failures)
    tasks: List[Dict[str, Any]] = []
    names: Dict[str, str] = {}
    for path in files:
        video = _is_video(path)
        stem = os.path.splitext(os.path.basename(path))[0]
        target = os.path.join(output, stem if video else stem + ".png")
        if target in names:
            summary.failures.append(Failure(path, f"its output {target} is also {names[target]}'s"))
            continue
        names[target] = path
        summary.files += 1
        if not video:
            if overwrite or not os.path.exists(target):
                tasks.append(dict(kind="image", key=f"image:{path}", path=path, output=target, options=options))
            else:
                summary.skipped += 1
            continue
        try:
            chunks = _video_chunks(path, chunk_frames)
        except Exception as e:
            summary.failures.append(Failure(path, f"{type(e).__name__}: {e}"))
            continue
        size = os.path.getsize(path)
        for start, end in chunks:
            if not overwrite and os.path.exists(_chunk_marker(target, start, end)):
                summary.skipped += 1
                continue
            if overwrite and os.path.exists(_chunk_marker(target, start, end)):
                os.remove(_chunk_marker(target, start, end))
            share = size // len(chunks)
            tasks.append(dict(kind="video", key=f"video:{path}:{start}", path=path, output=target, start=start,
                              end=end, options=options, bytes=share))
    return tasks, summary


def _remove_temporaries(output: str) -> None:
    for folder, _, names in os.walk(output):
        for name in names:
            if _TEMPORARY.match(name):
                try:
                    os.remove(os.path.join(folder, name))
                except FileNotFoundError:
                    pass


# ---------------------------------------------------------------------------
# Running


def _local(tasks, workers):
    context = multiprocessing.get_context("spawn")  # no fork of a process with threads
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
        futures = {pool.submit(process, task): task for task in tasks}
        for future in concurrent.futures.as_completed(futures):
            try:
                yield future.result()
            except Exception as e:  # the worker process itself died
                yield dict(key=futures[future]["key"], frames=0, bytes_read=0, bytes_written=0, seconds=0.0,
                           error=f"the worker process failed: {type(e).__name__}: {e}")


def _dask(tasks, scheduler):
    import distributed

    client = scheduler if isinstance(scheduler, distributed.Client) else distributed.Client(scheduler)
    try:
        futures = client.map(process, tasks, key=[f"hemiview-{t['key']}-{secrets.token_hex(4)}" for t in tasks],
                             pure=False)
        keys = {f.key: t for f, t in zip(futures, tasks)}
        for future in distributed.as_completed(futures):
            try:
                yield future.result()
            except Exception as e:  # e.g. KilledWorker: the task's workers died too often
                yield dict(key=keys[future.key]["key"], frames=0, bytes_read=0, bytes_written=0, seconds=0.0,
                           error=f"the cluster could not run it: {type(e).__name__}: {e}")
    finally:
        if client is not scheduler:
            client.close()


def run(inputs: Union[str, Sequence[str]], output: str, *, workers: Optional[int] = None,
        scheduler: Any = None, chunk_frames: int = 300, overwrite: bool = False,
        progress: Optional[bool] = None, on_result: Optional[Callable[[Dict[str, Any]], None]] = None,
        **options: Any) -> Summary:
    """Dewarps images and videos (files, or folders of them) into the folder
    output and returns a Summary.

    options are the Dewarper's keyword arguments (layout=, tilt=, size=,
    center=, ...; threads defaults to 1 per task). workers: local processes
    (default one per core); scheduler: a Dask scheduler's address or a
    distributed.Client to run the tasks on instead. chunk_frames: frames of
    a video per task. overwrite: redo complete outputs too. progress: a tqdm
    bar on stderr (default: when stderr is a terminal). on_result: called
    with each task's result as it arrives (a dict with key, frames, error,
    seconds, bytes_read, bytes_written).

    Raises TypeError for an unknown option and ValueError for a bad value
    (checked on a probe Dewarper before any work starts)."""
    import hemiview

    began = time.perf_counter()
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    unknown = sorted(set(options) - set(DEWARPER_OPTIONS))
    if unknown:
        raise TypeError(f"unknown option{'s' * (len(unknown) > 1)} {', '.join(unknown)}; the Dewarper's are "
                        + ", ".join(DEWARPER_OPTIONS))
    if not isinstance(chunk_frames, int) or isinstance(chunk_frames, bool) or chunk_frames < 1:
        raise ValueError(f"chunk_frames must be a whole number of at least 1, not {chunk_frames!r}")
    if workers is not None and (not isinstance(workers, int) or isinstance(workers, bool) or workers < 1):
        raise ValueError(f"workers must be a whole number of at least 1, not {workers!r}")
    options = dict(options)
    options.setdefault("threads", 1)
    # The settings are checked once here, on a frame size of their own, so
    # that a bad value is one error rather than a failure of every file.
    probe = dict(options)
    if probe.get("center") is None or probe.get("radius") is None:
        probe.pop("center", None)
        probe.pop("radius", None)
    hemiview.Dewarper(1024, 1024, format="BGR", **probe)

    output = os.fspath(output)
    os.makedirs(output, exist_ok=True)
    _remove_temporaries(output)
    tasks, summary = plan(inputs, output, options, chunk_frames, overwrite)
    summary.tasks = len(tasks)
    by_key = {t["key"]: t for t in tasks}
    if progress is None:
        progress = sys.stderr.isatty()
    bar = None
    if progress and tasks:
        from tqdm import tqdm

        bar = tqdm(total=len(tasks), unit="task", file=sys.stderr, dynamic_ncols=True)
    results = _dask(tasks, scheduler) if scheduler is not None else _local(tasks, workers or os.cpu_count() or 1)
    try:
        for result in results:
            summary.frames += result["frames"]
            summary.bytes_read += result["bytes_read"]
            summary.bytes_written += result["bytes_written"]
            if result["error"]:
                task = by_key[result["key"]]
                where = task["path"] if task["kind"] == "image" else f"{task['path']} (frames from {task['start']})"
                summary.failures.append(Failure(where, result["error"]))
            if bar is not None:
                bar.update(1)
                bar.set_postfix(frames=summary.frames, failures=len(summary.failures), refresh=False)
            if on_result is not None:
                on_result(result)
    finally:
        if bar is not None:
            bar.close()
        _remove_temporaries(output)
    summary.seconds = time.perf_counter() - began
    return summary


# ---------------------------------------------------------------------------
# The command line


def _numbers(count: int, kind=float, separator: str = ","):
    def parse(text: str):
        parts = text.split(separator)
        if len(parts) != count:
            raise argparse.ArgumentTypeError(f"{text!r} is not {count} numbers separated by '{separator}'")
        try:
            return tuple(kind(p) for p in parts)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not {count} numbers separated by '{separator}'")

    return parse


def _switch(text: str) -> bool:
    """on or off, as the tool spells them."""
    if text not in ("on", "off"):
        raise argparse.ArgumentTypeError(f"takes on or off, not {text}")
    return text == "on"


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python -m hemiview.batch",
        description="Dewarps fisheye images and videos (files or folders of them) into OUT_DIR: an image "
                    "name.ext gives name.png, a video a folder name/ of PNG frames. Complete outputs are skipped, "
                    "so a batch resumes where it stopped.")
    # Values such as -70,-5 are values, not options.
    p._negative_number_matcher = re.compile(r"^-\.?\d")
    p.add_argument("inputs", nargs="+", metavar="IN", help="images, videos or folders of them")
    p.add_argument("-o", "--output", required=True, metavar="OUT_DIR", help="the folder of the outputs")
    run_options = p.add_argument_group("running")
    run_options.add_argument("--workers", type=int, help="local worker processes (default: one per core)")
    run_options.add_argument("--scheduler", metavar="ADDRESS",
                             help="a Dask scheduler's address (tcp://HOST:PORT): run the tasks on its cluster")
    run_options.add_argument("--chunk-frames", type=int, default=300, help="frames of a video per task (300)")
    run_options.add_argument("--overwrite", action="store_true", help="redo complete outputs too")
    run_options.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                             help="a progress bar (default: on a terminal)")
    d = p.add_argument_group("the Dewarper's options (as the hemiview tool spells them)")
    d.add_argument("--layout", choices=["view", "panorama", "double-panorama", "quad"])
    d.add_argument("--center", type=_numbers(2), metavar="X,Y")
    d.add_argument("--radius", type=float)
    d.add_argument("--lens")
    d.add_argument("--lens-fov", type=float)
    d.add_argument("--focal", type=float)
    d.add_argument("--k", type=_numbers(4), metavar="K1,K2,K3,K4")
    d.add_argument("--mount")
    d.add_argument("--size", type=_numbers(2, int, "x"), metavar="WxH")
    d.add_argument("--interp", "--interpolation", dest="interpolation")
    d.add_argument("--threads", type=int, help="threads per task (default 1)")
    d.add_argument("--pan", type=float)
    d.add_argument("--tilt", type=float)
    d.add_argument("--fov", type=float)
    d.add_argument("--start", type=float)
    d.add_argument("--span", type=float)
    d.add_argument("--elevation", type=_numbers(2), metavar="LOW,HIGH")
    d.add_argument("--projection")
    d.add_argument("--ptz", type=_numbers(3), metavar="PAN,TILT,ZOOM")
    d.add_argument("--color-range")
    d.add_argument("--antialias", type=_switch, metavar="on|off")
    d.add_argument("--compact-map", type=_switch, metavar="on|off")
    return p


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: prints the summary and each failure; exit status 0
    when every file was dewarped, 1 when some failed, 2 for bad options."""
    args = _parser().parse_args(argv)
    options = {name: getattr(args, name) for name in DEWARPER_OPTIONS if getattr(args, name, None) is not None}
    try:
        summary = run(args.inputs, args.output, workers=args.workers, scheduler=args.scheduler,
                      chunk_frames=args.chunk_frames, overwrite=args.overwrite, progress=args.progress, **options)
    except (TypeError, ValueError) as e:
        print(f"hemiview.batch: {e}", file=sys.stderr)
        return 2
    for failure in summary.failures:
        print(f"failed: {failure}", file=sys.stderr)
    print(summary)
    return 1 if summary.failures else 0


if __name__ == "__main__":
    sys.exit(main())
