/* Every function of hemiview_c.h, referenced as a Microsoft-ABI host
 * references it: scripts/check-dll-tables.sh compiles this file for
 * i686-pc-windows-msvc or x86_64-pc-windows-msvc and compares the symbols it
 * needs with hemiview_camera.def. */
#include "hemiview_c.h"

typedef void (*hv_any_function)(void);
hv_any_function hv_all_functions[] = {
    (hv_any_function)&hv_version,
    (hv_any_function)&hv_last_error,
    (hv_any_function)&hv_last_error_copy,
    (hv_any_function)&hv_description_init,
    (hv_any_function)&hv_description_check,
    (hv_any_function)&hv_description_set_steering,
    (hv_any_function)&hv_detect_circle,
    (hv_any_function)&hv_output_size,
    (hv_any_function)&hv_frame_bytes,
    (hv_any_function)&hv_frame_packed,
    (hv_any_function)&hv_frame_fill_black,
    (hv_any_function)&hv_camera_create,
    (hv_any_function)&hv_camera_destroy,
    (hv_any_function)&hv_camera_render,
    (hv_any_function)&hv_camera_steer,
    (hv_any_function)&hv_camera_set_steering,
    (hv_any_function)&hv_camera_description,
    (hv_any_function)&hv_camera_info_get,
    (hv_any_function)&hv_camera_tile,
    (hv_any_function)&hv_camera_source_point,
    (hv_any_function)&hv_camera_pixel_direction,
    (hv_any_function)&hv_camera_tile_point,
    (hv_any_function)&hv_camera_fisheye_direction,
    (hv_any_function)&hv_camera_fisheye_point,
};
