/* hemiview's camera layer as a plain C interface, for every host: C
 * programs, other languages' foreign-function interfaces (the .NET binding in
 * bindings/dotnet/), and Windows hosts of any compiler through
 * hemiview_camera.dll (32-bit x86 and 64-bit x64). Natively the same symbols
 * are in libhemiview.so.
 *
 * It is the C++ layer of hemiview_camera.h (docs/camera.md) and its policy:
 * a camera is made from an hv_description, the same description a user gives
 * the tool, the GStreamer element or the Python package, and renders the
 * same bytes they render.
 *
 * Conventions (docs/windows.md, "The C interface"):
 * - Every name starts with hv_ (HV_ for constants). Valid C89, C99 and C++.
 * - Every function returns an hv_status: HV_OK (0) or an error code. On an
 *   error nothing was written to the caller's outputs or frames, and
 *   hv_last_error() gives a message for the calling thread's last call.
 *   A null pointer, an unknown or destroyed handle, a wrong struct size, a
 *   value out of range, a frame that does not fit: a status, never a crash.
 *   No exception crosses the interface.
 * - Enumerations are int32_t values with the numbers stated here; structs
 *   use fixed-width fields.
 * - Structs start with their own size in bytes (uint32_t size): the host sets
 *   it to sizeof the struct it was compiled with (hv_description_init and the
 *   HV_*_SIZE constants help). A later version of this header may append
 *   fields; the library keeps accepting every size it has shipped and refuses
 *   any other with HV_ERROR_STRUCT_SIZE.
 * - Calling convention HV_CALL: __cdecl on 32-bit Windows (names exported
 *   undecorated, as in any C library), the one convention of x64 Windows, the
 *   platform's C convention elsewhere.
 * - A camera may be used from several threads: each call on one camera is
 *   done whole before the next begins (they are serialised on the camera);
 *   different cameras render in parallel. Destroying a camera while another
 *   thread still calls into it is safe (the call in progress finishes on it,
 *   later ones get HV_ERROR_BAD_HANDLE), but the host should not do it.
 */
#ifndef HEMIVIEW_C_H
#define HEMIVIEW_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define HV_CALL __cdecl
#if defined(HV_BUILDING)
#define HV_API __declspec(dllexport)
#elif defined(HV_STATIC)
#define HV_API
#else
#define HV_API __declspec(dllimport)
#endif
#else
#define HV_CALL
#define HV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Status codes */

typedef int32_t hv_status;
#define HV_OK 0
#define HV_ERROR_INVALID_ARGUMENT 1 /* a value of a description or an argument is refused */
#define HV_ERROR_NULL_POINTER 2     /* a pointer that must be given is null */
#define HV_ERROR_BAD_HANDLE 3       /* not a live camera of this library */
#define HV_ERROR_STRUCT_SIZE 4      /* a struct's size member is not a size the library knows */
#define HV_ERROR_FRAME 5            /* a frame's format, size, planes or strides do not fit */
#define HV_ERROR_NOT_FOUND 6        /* no circle in the frame */
#define HV_ERROR_OUT_OF_MEMORY 7
#define HV_ERROR_INTERNAL 8

/* ------------------------------------------------------------------------
 * Enumerations (int32_t values) */

/* Pixel formats, by GStreamer's names. */
#define HV_FORMAT_GRAY8 0
#define HV_FORMAT_RGB 1
#define HV_FORMAT_BGR 2
#define HV_FORMAT_RGBA 3
#define HV_FORMAT_BGRA 4
#define HV_FORMAT_ARGB 5
#define HV_FORMAT_ABGR 6
#define HV_FORMAT_RGBX 7
#define HV_FORMAT_BGRX 8
#define HV_FORMAT_XRGB 9
#define HV_FORMAT_XBGR 10
#define HV_FORMAT_I420 11 /* planes: Y, U, V */
#define HV_FORMAT_YV12 12 /* planes: Y, V, U */
#define HV_FORMAT_NV12 13 /* planes: Y, UV */
#define HV_FORMAT_NV21 14 /* planes: Y, VU */

#define HV_LAYOUT_VIEW 0
#define HV_LAYOUT_PANORAMA 1
#define HV_LAYOUT_DOUBLE_PANORAMA 2
#define HV_LAYOUT_QUAD 3

#define HV_LENS_EQUIDISTANT 0
#define HV_LENS_EQUISOLID 1
#define HV_LENS_ORTHOGRAPHIC 2
#define HV_LENS_STEREOGRAPHIC 3
#define HV_LENS_POLYNOMIAL 4
#define HV_LENS_CLASSIC 5

#define HV_MOUNT_CEILING 0
#define HV_MOUNT_FLOOR 1
#define HV_MOUNT_WALL 2

#define HV_INTERPOLATION_NEAREST 0
#define HV_INTERPOLATION_BILINEAR 1
#define HV_INTERPOLATION_BICUBIC 2 /* Catmull-Rom on 4 x 4 pixels, lens tiles only */
#define HV_INTERPOLATION_LANCZOS 3 /* Lanczos-3 on 6 x 6 pixels, lens tiles only */

#define HV_PROJECTION_EQUIRECTANGULAR 0
#define HV_PROJECTION_CYLINDRICAL 1

#define HV_RANGE_LIMITED 0 /* YUV black at Y = 16 */
#define HV_RANGE_FULL 1

#define HV_TILE_VIEW 0
#define HV_TILE_PANORAMA 1

/* hv_description.given: which optional values the description gives. */
#define HV_GIVEN_SIZE 0x001       /* width and height */
#define HV_GIVEN_START 0x002
#define HV_GIVEN_SPAN 0x004
#define HV_GIVEN_LOW 0x008
#define HV_GIVEN_HIGH 0x010
#define HV_GIVEN_PROJECTION 0x020
#define HV_GIVEN_PTZ 0x040        /* ptz_pan, ptz_tilt, ptz_zoom */
#define HV_GIVEN_CENTER 0x080     /* center_x and center_y */
#define HV_GIVEN_RADIUS 0x100

/* hv_description.flags */
#define HV_FLAG_NO_ANTIALIAS 0x1  /* minified pixels take one sample, not their footprint's */
#define HV_FLAG_COMPACT_MAP 0x2   /* about 1.75 bytes of map a pixel instead of 8 (CameraConfig::compactMap) */

/* ------------------------------------------------------------------------
 * Structs */

/* A camera as a user describes it (hemiview::CameraDescription; the meaning
 * of every value is docs/camera.md's, "A camera as a user describes it").
 * Values whose bit is clear in `given` take the layer's default. Angles in
 * degrees. hv_description_init sets every value to its default. */
typedef struct hv_description {
    uint32_t size;          /* sizeof(hv_description) */
    int32_t layout;         /* HV_LAYOUT_* */
    int32_t width;          /* the output frame, with HV_GIVEN_SIZE */
    int32_t height;
    uint32_t given;         /* HV_GIVEN_* bits */
    int32_t projection;     /* HV_PROJECTION_*, with HV_GIVEN_PROJECTION */
    int32_t lens;           /* HV_LENS_* */
    int32_t mount;          /* HV_MOUNT_* */
    int32_t interpolation;  /* HV_INTERPOLATION_* */
    int32_t color_range;    /* HV_RANGE_* */
    int32_t threads;        /* 1: the caller's thread; 0: one per core */
    uint32_t flags;         /* HV_FLAG_* bits; 0 for the library's defaults */
    double pan, tilt, fov;  /* the view (a quad's first view) */
    double start, span, low, high;        /* the panorama's range, each with its bit */
    double ptz_pan, ptz_tilt, ptz_zoom;   /* a classic view's raw values, with HV_GIVEN_PTZ */
    double lens_fov;
    double focal;           /* the polynomial lens */
    double k[4];
    double center_x, center_y, radius;    /* the circle, with HV_GIVEN_CENTER / _RADIUS */
    double yaw, pitch, roll;              /* the camera's orientation as installed */
} hv_description;
#define HV_DESCRIPTION_SIZE ((uint32_t)sizeof(hv_description))

/* One plane of a frame: its first byte, the distance between rows in bytes
 * (may be negative for bottom-up rows) and how many bytes the buffer holds
 * from data on. */
typedef struct hv_plane {
    int64_t stride;
    uint64_t bytes;
    uint8_t* data;
#if UINTPTR_MAX == 0xffffffffu
    uint32_t reserved; /* keeps the plane 24 bytes on 32-bit hosts */
#endif
} hv_plane;

/* A frame in the caller's memory: packed formats use planes[0]; I420 and
 * YV12 planes[0..2] in memory order; NV12 and NV21 planes[0..1]. Chroma
 * planes of 4:2:0 formats are ceil(width / 2) by ceil(height / 2) samples.
 * Input frames are only read. */
typedef struct hv_frame {
    uint32_t size;   /* sizeof(hv_frame) */
    int32_t format;  /* HV_FORMAT_* */
    int32_t width;
    int32_t height;
    hv_plane planes[3];
} hv_frame;
#define HV_FRAME_SIZE ((uint32_t)sizeof(hv_frame))

/* The fisheye circle in input pixels. */
typedef struct hv_circle {
    double center_x;
    double center_y;
    double radius;
} hv_circle;

/* A unit vector in world axes. */
typedef struct hv_direction {
    double east;
    double north;
    double up;
} hv_direction;

/* What a camera was made with. */
typedef struct hv_camera_info {
    uint32_t size;  /* sizeof(hv_camera_info) */
    int32_t format;
    int32_t input_width;
    int32_t input_height;
    int32_t output_width;
    int32_t output_height;
    int32_t tile_count;
    int32_t threads;  /* the threads that render a frame */
    hv_circle circle;
} hv_camera_info;
#define HV_CAMERA_INFO_SIZE ((uint32_t)sizeof(hv_camera_info))

/* One tile of a camera's layout, as it renders now. */
typedef struct hv_tile {
    uint32_t size;  /* sizeof(hv_tile) */
    int32_t kind;   /* HV_TILE_* */
    int32_t x, y, width, height;  /* in the output frame */
    int32_t projection;           /* a panorama's */
    int32_t reserved;
    double pan, tilt, fov;        /* a view's */
    double start, span, low, high; /* a panorama's */
} hv_tile;
#define HV_TILE_SIZE ((uint32_t)sizeof(hv_tile))

typedef struct hv_camera hv_camera; /* opaque */

/* ------------------------------------------------------------------------
 * Functions */

/* The library's version, "MAJOR.MINOR.PATCH" (never null). */
HV_API const char* HV_CALL hv_version(void);

/* The message of the calling thread's last failed call ("" when its last
 * call succeeded); valid until the thread's next call. Never null. */
HV_API const char* HV_CALL hv_last_error(void);
/* The same message copied into buffer (NUL-terminated, cut to capacity - 1
 * bytes); *length (when not null) receives its whole length. A null buffer
 * with capacity 0 asks for the length alone. Returns the status of the
 * thread's last failed call, HV_OK when it succeeded. */
HV_API hv_status HV_CALL hv_last_error_copy(char* buffer, uint64_t capacity, uint64_t* length);

/* Sets every value of *description but size to the layer's default; size
 * must be set by the caller. */
HV_API hv_status HV_CALL hv_description_init(hv_description* description);
/* hemiview::CheckDescription: HV_ERROR_INVALID_ARGUMENT naming the value. */
HV_API hv_status HV_CALL hv_description_check(const hv_description* description);
/* Sets one steering value by its name: "pan", "tilt", "fov", "start",
 * "span", "low" or "high" (hemiview::SetSteering). */
HV_API hv_status HV_CALL hv_description_set_steering(hv_description* description, const char* name, double value);

/* The circle of a frame, rounded to whole pixels (as a camera made from a
 * first frame resolves it); HV_ERROR_NOT_FOUND when it shows none. */
HV_API hv_status HV_CALL hv_detect_circle(const hv_frame* frame, hv_circle* circle);

/* The output size a description gives for input frames of width x height:
 * its own, else the layer's default. detected (may be null) is the circle
 * detected in a first frame, completing what the description leaves out. */
HV_API hv_status HV_CALL hv_output_size(const hv_description* description, int32_t input_width,
                                        int32_t input_height, const hv_circle* detected, int32_t* width,
                                        int32_t* height);

/* The bytes of a tightly packed frame (rows without padding, planes one after
 * another), and such a buffer described as a frame (frame->size set by the
 * caller). */
HV_API hv_status HV_CALL hv_frame_bytes(int32_t format, int32_t width, int32_t height, uint64_t* bytes);
HV_API hv_status HV_CALL hv_frame_packed(int32_t format, int32_t width, int32_t height, uint8_t* data,
                                         uint64_t bytes, hv_frame* frame);
/* Writes the layer's black into every pixel (HV_RANGE_* for YUV formats). */
HV_API hv_status HV_CALL hv_frame_fill_black(const hv_frame* frame, int32_t color_range);

/* Makes a camera for input frames of the given format and size. The circle
 * is the description's; what it leaves out is detected in first_frame (may
 * be null: then the circle inscribed in the frame). */
HV_API hv_status HV_CALL hv_camera_create(const hv_description* description, int32_t format, int32_t input_width,
                                          int32_t input_height, const hv_frame* first_frame, hv_camera** camera);
/* A null camera is accepted. */
HV_API hv_status HV_CALL hv_camera_destroy(hv_camera* camera);

/* Renders one frame: input of the camera's format and input size, output of
 * its format and output size, planes that hold their rows and do not
 * overlap. Output pixels that no tile covers are left alone. */
HV_API hv_status HV_CALL hv_camera_render(hv_camera* camera, const hv_frame* input, const hv_frame* output);

/* Steers the camera to the angles, ranges and orientation of a description
 * that makes the same camera (hemiview::SameCamera); only re-aimed tiles are
 * recomputed. */
HV_API hv_status HV_CALL hv_camera_steer(hv_camera* camera, const hv_description* description);
/* Steers by one value's name (hv_description_set_steering on the camera's
 * description, then hv_camera_steer). */
HV_API hv_status HV_CALL hv_camera_set_steering(hv_camera* camera, const char* name, double value);

/* The camera's description as resolved: its values, the circle and the
 * output size given, and for panoramas the range. A camera made from it
 * renders the same bytes. */
HV_API hv_status HV_CALL hv_camera_description(hv_camera* camera, hv_description* description);
HV_API hv_status HV_CALL hv_camera_info_get(hv_camera* camera, hv_camera_info* info);
HV_API hv_status HV_CALL hv_camera_tile(hv_camera* camera, int32_t tile, hv_tile* out);

/* Geometry, in output tile pixels (u, v), input luma pixels (x, y) and world
 * directions. *found (never null) is 1 where the answer exists, 0 where it
 * does not (the outputs are then left alone); the status is HV_OK either way. */
/* The source point tile pixel (u, v) samples; not found when it is black. */
HV_API hv_status HV_CALL hv_camera_source_point(hv_camera* camera, int32_t tile, double u, double v, double* x,
                                                double* y, int32_t* found);
/* The world direction tile pixel (u, v) shows, and the fisheye point of that
 * direction (x and y may be null). *found: bit 1 the direction, bit 2 the
 * point (3: both). */
HV_API hv_status HV_CALL hv_camera_pixel_direction(hv_camera* camera, int32_t tile, double u, double v,
                                                   hv_direction* direction, double* x, double* y, int32_t* found);
/* The tile pixel that shows a direction (the inverse of the view's or the
 * panorama's projection); not found when it lies outside the tile, or for a
 * tile of the classic lens. */
HV_API hv_status HV_CALL hv_camera_tile_point(hv_camera* camera, int32_t tile, const hv_direction* direction,
                                              double* u, double* v, int32_t* found);
/* The direction a fisheye point sees (not found outside the circle), and
 * the fisheye point a direction lands on (not found outside the lens's
 * field), by the camera's lens, circle, mount and orientation. */
HV_API hv_status HV_CALL hv_camera_fisheye_direction(hv_camera* camera, double x, double y,
                                                     hv_direction* direction, int32_t* found);
HV_API hv_status HV_CALL hv_camera_fisheye_point(hv_camera* camera, const hv_direction* direction, double* x,
                                                 double* y, int32_t* found);

#ifdef __cplusplus
}
#endif

#endif
