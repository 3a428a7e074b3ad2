"""Type stubs of the hemiview package (fisheye dewarping for numpy arrays)."""

from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
FORMATS: Tuple[str, ...]
LENSES: Tuple[str, ...]
MOUNTS: Tuple[str, ...]
LAYOUTS: Tuple[str, ...]

_Bytes = npt.NDArray[np.uint8]
# An image array, a buffer of packed bytes, or (planar YUV) a tuple of planes.
_Frame = Union[_Bytes, bytes, bytearray, memoryview, Sequence[_Bytes]]
_Out = Union[_Bytes, bytearray, memoryview, Sequence[_Bytes]]
# Points: an array-like of real numbers whose last axis holds (x, y).
_Points = Union[npt.ArrayLike, Sequence[Sequence[float]]]
_Floats = npt.NDArray[np.float64]

class Dewarper:
    """Dewarps the frames of one fisheye stream with hemiview's camera layer."""

    def __init__(
        self,
        width: int,
        height: int,
        format: str = "RGB",
        center: Optional[Tuple[float, float]] = None,
        radius: Optional[float] = None,
        lens: str = "equidistant",
        lens_fov: float = 180,
        mount: str = "ceiling",
        layout: str = "view",
        size: Optional[Tuple[int, int]] = None,
        interpolation: str = "bilinear",
        threads: int = 0,
        *,
        pan: float = 0.0,
        tilt: float = -45.0,
        fov: float = 90.0,
        start: Optional[float] = None,
        span: Optional[float] = None,
        elevation: Optional[Tuple[float, float]] = None,
        projection: Optional[str] = None,
        ptz: Optional[Tuple[float, float, float]] = None,
        focal: Optional[float] = None,
        k: Optional[Sequence[float]] = None,
        color_range: str = "limited",
        orientation: Tuple[float, float, float] = (0.0, 0.0, 0.0),
        calibration: Optional[str] = None,
        antialias: bool = True,
        compact_map: bool = False,
    ) -> None: ...
    def render(self, frame: _Frame, out: Optional[_Out] = None) -> Any:
        """Dewarps one frame into out (returned) or into a new array."""
    pan: float
    tilt: float
    fov: float
    start: float
    span: float
    elevation: Tuple[float, float]
    projection: str
    ptz: Optional[Tuple[float, float, float]]
    orientation: Tuple[float, float, float]
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def format(self) -> str: ...
    @property
    def lens(self) -> str: ...
    @property
    def lens_fov(self) -> float: ...
    @property
    def mount(self) -> str: ...
    @property
    def layout(self) -> str: ...
    @property
    def interpolation(self) -> str: ...
    @property
    def color_range(self) -> str: ...
    @property
    def antialias(self) -> bool: ...
    @property
    def compact_map(self) -> bool: ...
    @property
    def threads(self) -> int: ...
    @property
    def size(self) -> Optional[Tuple[int, int]]: ...
    @property
    def center(self) -> Optional[Tuple[float, float]]: ...
    @property
    def radius(self) -> Optional[float]: ...
    @property
    def last_frame_copied(self) -> bool: ...
    @property
    def tiles(self) -> List[Tuple[int, int, int, int]]:
        """The tiles of the output frame, in order, as (x, y, width, height)."""
    def fisheye_points(self, tile: int, xy: _Points) -> _Floats:
        """Tile output coordinates (..., 2) -> fisheye input pixels (..., 2); NaN where the ray misses the lens."""
    def tile_points(self, xy: _Points, tile: Optional[int] = None) -> Tuple[npt.NDArray[np.int64], _Floats]:
        """Fisheye input pixels (..., 2) -> (tile index (...), tile coordinates (..., 2)); -1 and NaN where no tile shows it."""
    def directions(self, tile: Optional[int], xy: _Points) -> _Floats:
        """Unit vectors (east, north, up), (..., 3), of tile pixels (tile an index) or fisheye points (tile None)."""
    def angles(self, tile: Optional[int], xy: _Points) -> _Floats:
        """(pan, tilt) in degrees, (..., 2), of tile pixels (tile an index) or fisheye points (tile None)."""
    def map(self, tile: int = 0) -> npt.NDArray[np.float32]:
        """float32 (h, w, 2) source points for cv2.remap (NaN: black with BORDER_CONSTANT)."""
    def grid(self, tile: int = 0) -> npt.NDArray[np.float32]:
        """map(tile) normalised for torch's grid_sample (align_corners=True, padding_mode='zeros')."""

def version() -> str:
    """The hemiview library's version, "MAJOR.MINOR.PATCH"."""

def detect(
    frame: _Frame, format: Optional[str] = None, size: Optional[Tuple[int, int]] = None
) -> Tuple[float, float, float]:
    """The fisheye circle (cx, cy, r) of a frame; ValueError when it shows none."""

class Processor:
    """The processor of hemiview.h: raw pan, tilt and zoom, its own view and panorama bytes."""

    def __init__(self) -> None: ...
    def configure(
        self,
        input_width: int,
        input_height: int,
        channels: int = 3,
        center: Optional[Tuple[int, int]] = None,
        radius: Optional[int] = None,
        output_size: Optional[Tuple[int, int]] = None,
        panorama_size: Optional[Tuple[int, int]] = None,
        interpolation: str = "bilinear",
        panorama_interpolation: Optional[str] = None,
        cache_maps: bool = True,
    ) -> None: ...
    def set_pan_tilt_zoom(self, pan: float, tilt: float, zoom: float) -> None: ...
    pan: float
    tilt: float
    zoom: float
    @property
    def parameters(self) -> dict: ...
    def view(self, frame: _Bytes, out: Optional[_Bytes] = None) -> _Bytes: ...
    def panorama(self, frame: _Bytes, out: Optional[_Bytes] = None) -> _Bytes: ...
