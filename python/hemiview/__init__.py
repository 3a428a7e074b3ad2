"""Fisheye dewarping for numpy and OpenCV arrays.

hemiview turns the frames of a fisheye camera into pan/tilt/zoom views,
panoramas and layouts of several of them, with the hemiview library's camera
layer (lens models, mounts, degrees)::

    import cv2, hemiview

    frame = cv2.imread("fisheye.png")                     # (H, W, 3) BGR
    d = hemiview.Dewarper(frame.shape[1], frame.shape[0], format="BGR",
                          layout="quad", tilt=-30, fov=100)
    out = d.render(frame)                                 # a new array
    d.render(frame, out=out)                              # or into your own

- Dewarper: one fisheye stream, configured once, rendered frame by frame; pan,
  tilt, fov and the panorama's settings may change between frames.
- detect(frame): the fisheye circle (cx, cy, r) of a frame.
- Processor: the library's ImageProcessor (raw pan, tilt and zoom, the
  processor's own view and panorama bytes).
- hemiview.batch: folders of images and videos dewarped on local processes or
  a Dask cluster (python -m hemiview.batch IN... -o OUT_DIR ...).

Coordinates go both ways: Dewarper.fisheye_points, tile_points, directions
and angles carry points between the tiles, the fisheye frame and compass
directions; Dewarper.map and grid hand a tile's geometry to cv2.remap and
torch's grid_sample.

Frames are uint8 arrays read in place when their rows are C-contiguous; the
GIL is released while the library renders, so several Dewarpers in several
threads run in parallel. One object serves one thread at a time.
"""

from ._hemiview import Dewarper, Processor, detect, version

for _name in (Dewarper, Processor, detect, version):
    _name.__module__ = __name__  # help() and reprs name the package, not the extension
del _name

__all__ = ["Dewarper", "Processor", "detect", "version", "FORMATS", "LENSES", "MOUNTS", "LAYOUTS"]
__version__ = version()

#: Pixel formats a Dewarper takes (GStreamer's names).
FORMATS = ("GRAY8", "RGB", "BGR", "RGBA", "BGRA", "ARGB", "ABGR", "RGBx", "BGRx", "xRGB", "xBGR",
           "I420", "YV12", "NV12", "NV21")
#: Lens models.
LENSES = ("equidistant", "equisolid", "orthographic", "stereographic", "polynomial", "classic")
#: Mounts.
MOUNTS = ("ceiling", "floor", "wall")
#: Layouts of the output frame.
LAYOUTS = ("view", "panorama", "double-panorama", "quad")
