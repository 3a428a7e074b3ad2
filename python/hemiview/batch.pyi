"""Type stubs of hemiview.batch (batches of images and videos, locally or on a Dask cluster)."""

import argparse
import os
from typing import Any, Callable, Dict, FrozenSet, Iterable, List, Optional, Sequence, Tuple, Union

IMAGE_EXTENSIONS: FrozenSet[str]
VIDEO_EXTENSIONS: FrozenSet[str]
DEWARPER_OPTIONS: Tuple[str, ...]

_Path = Union[str, "os.PathLike[str]"]

class Failure:
    """A file (or a chunk of a video) that could not be dewarped, and why."""

    path: str
    reason: str
    def __init__(self, path: str, reason: str) -> None: ...

class Summary:
    """Files planned, frames written, tasks run and skipped as complete, failures, time, bytes."""

    files: int
    frames: int
    tasks: int
    skipped: int
    failures: List[Failure]
    seconds: float
    bytes_read: int
    bytes_written: int
    def __init__(self, files: int = ..., frames: int = ..., tasks: int = ..., skipped: int = ...,
                 failures: List[Failure] = ..., seconds: float = ..., bytes_read: int = ...,
                 bytes_written: int = ...) -> None: ...

def process(task: Dict[str, Any]) -> Dict[str, Any]:
    """Runs one task (an image or a chunk of a video); the failure's reason in 'error', never raised."""

def plan(inputs: Iterable[_Path], output: str, options: Dict[str, Any], chunk_frames: int = 300,
         overwrite: bool = False) -> Tuple[List[Dict[str, Any]], Summary]:
    """The tasks still to do and a summary of what is complete or failed already."""

def run(inputs: Union[_Path, Sequence[_Path]], output: _Path, *, workers: Optional[int] = None,
        scheduler: Any = None, chunk_frames: int = 300, overwrite: bool = False,
        progress: Optional[bool] = None, on_result: Optional[Callable[[Dict[str, Any]], None]] = None,
        **options: Any) -> Summary:
    """Dewarps images and videos into output, on local processes or a Dask cluster (scheduler=)."""

def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line (python -m hemiview.batch); exit status 0, 1 (failures) or 2 (bad options)."""
