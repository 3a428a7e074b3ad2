/* A C host of hemiview_c.h. It renders every case of the table of layouts
 * (tests/policy/cases.json, as hemiview_capi_cases writes it) through the C
 * interface and compares the bytes with the C++ layer's renders
 * (hemiview_policy_reference's files), checks that bad calls give their
 * status and a message, and that a camera's read-back description and its
 * geometry hold.
 *
 *   capi_test TABLE.bin REFERENCE_DIR
 *
 * The same file is the Windows hosts' program (tests/win32host/), built as
 * Microsoft-ABI code against hemiview_camera.dll with msvcrt's C functions
 * (HV_TEST_MSVCRT: no C headers there, so the few functions are declared
 * here). */
#include "hemiview_c.h"

#ifdef HV_TEST_MSVCRT
/* Left incomplete, since the program only passes pointers to it and does not look inside. */
typedef struct hv_test_file FILE;
/* The calling convention is written out so that these calls still match the C runtime when the
   compiler's default is another one. */
int __cdecl printf(const char* format, ...);
int __cdecl _snprintf(char* buffer, size_t size, const char* format, ...);
/* The return values of the two functions differ when the text is too long, so the callers here use
   only the buffer. */
#define snprintf _snprintf
FILE* __cdecl fopen(const char* name, const char* mode);
size_t __cdecl fread(void* data, size_t size, size_t count, FILE* file);
int __cdecl fclose(FILE* file);
int __cdecl fseek(FILE* file, long offset, int origin);
long __cdecl ftell(FILE* file);
void* __cdecl malloc(size_t size);
void __cdecl free(void* p);
int __cdecl memcmp(const void* a, const void* b, size_t n);
void* __cdecl memset(void* p, int c, size_t n);
void* __cdecl memcpy(void* d, const void* s, size_t n);
size_t __cdecl strlen(const char* s);
int __cdecl strcmp(const char* a, const char* b);
#define SEEK_SET 0
#define SEEK_END 2
#else
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif

/* Counts failures for the whole program. render_case compares the count before and after its work,
   and main derives the exit code from it. */
static int failures = 0;
/* Reports and goes on, so one run shows as many failures as possible; code that depends on a
   result must test it again itself. The message printed is that of the latest call into the
   library, and it can be empty when a compared value is wrong but the call succeeded. The do-while
   makes the macro a single statement. */
#define CHECK(cond, what)                                                         \
    do {                                                                          \
        if (!(cond)) {                                                            \
            printf("FAILED line %d: %s (%s)\n", __LINE__, what, hv_last_error()); \
            failures++;                                                           \
        }                                                                         \
    } while (0)

/* A whole file into memory; NULL when it cannot be read. */
static unsigned char* read_file(const char* name, long* size) {
    /* Binary mode matters on Windows, where text mode would change line ends and the byte count
       would no longer match. */
    FILE* f = fopen(name, "rb");
    unsigned char* data;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* An empty file still gets one byte, because malloc(0) may return NULL and the caller would
       take that for a file that cannot be read. */
    data = (unsigned char*)malloc(*size > 0 ? (size_t)*size : 1);
    /* A short read counts as a failure: the buffer is freed and NULL returned, so a caller does
       not see partly filled data. On success the caller owns the buffer and frees it. */
    if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

/* The position in the list is the format's number, so the order must follow the HV_FORMAT
   constants: 1 is "RGB" and 13 is "NV12". The names become part of the input file names. A number
   outside 0 to 14 gives "?", for which no input file is expected. */
static const char* format_name(int32_t format) {
    static const char* const names[] = {"GRAY8", "RGB",  "BGR",  "RGBA", "BGRA", "ARGB", "ABGR", "RGBx",
                                        "BGRx",  "xRGB", "xBGR", "I420", "YV12", "NV12", "NV21"};
    return format >= 0 && format < 15 ? names[format] : "?";
}

/* Compares a buffer with a reference file; counts a failure when they differ. */
static int same_as_file(const char* dir, const char* name, const char* suffix, const unsigned char* data,
                        uint64_t size) {
    char path[512];
    long refSize = 0;
    unsigned char* ref;
    int same;
    /* The case name and suffix form the file name: a case "quad" with ".steered.out" is compared
       with quad.steered.out in dir. */
    snprintf(path, sizeof path, "%s/%s%s", dir, name, suffix);
    ref = read_file(path, &refSize);
    /* The sizes are compared before the bytes, so memcmp does not run past the shorter buffer. A
       missing file leaves ref NULL and counts as a difference. */
    same = ref && (uint64_t)refSize == size && memcmp(ref, data, (size_t)size) == 0;
    if (!same) {
        /* The cast is only for printing, as the printf format for 64-bit integers is not the same
           in all C libraries. */
        printf("DIFFERS %s%s (reference %s, %ld bytes; C interface %lu bytes)\n", name, suffix,
               ref ? "read" : "missing", refSize, (unsigned long)size);
        failures++;
    }
    free(ref);
    return same;
}

/* Has to match, byte for byte, what capi_cases.cpp writes for a case: 64 bytes of name, four
   integers, two descriptions. main uses its size both to step through the table and to check the
   file's length. */
typedef struct {
    char name[64];
    int32_t format, fade_in, has_steer, reserved;
    hv_description description, steered;
} table_case;

/* Renders one case as the reference does; 1 when every frame is the same. */
static int render_case(const table_case* c, int32_t in_w, int32_t in_h, const char* refdir) {
    char path[512];
    long inSize = 0;
    unsigned char* in;
    unsigned char* out = NULL;
    uint64_t outBytes = 0;
    hv_frame inFrame, outFrame;
    /* Both handles start as NULL: the tests below tell from that whether a camera was made, and
       the cleanup can run either way. */
    hv_camera* camera = NULL;
    hv_camera* again = NULL;
    hv_camera_info info;
    hv_description back;
    /* failures already includes earlier cases, so this case is judged by whether the count grows
       from here. */
    int ok = 1, before = failures;

    /* Cases with the same format share one input picture, for example in.NV12.raw. */
    snprintf(path, sizeof path, "%s/in.%s.raw", refdir, format_name(c->format));
    in = read_file(path, &inSize);
    /* Returning directly is fine here because nothing has been allocated yet; later exits have to
       go through done. */
    if (!in) {
        printf("FAILED: cannot read %s\n", path);
        failures++;
        return 0;
    }
    inFrame.size = HV_FRAME_SIZE;
    CHECK(hv_frame_packed(c->format, in_w, in_h, in, (uint64_t)inSize, &inFrame) == HV_OK, "input frame");
    CHECK(hv_camera_create(&c->description, c->format, in_w, in_h, &inFrame, &camera) == HV_OK, c->name);
    /* The remaining steps need a camera. The cleanup accepts the NULL handle, since
       hv_camera_destroy(NULL) gives HV_OK, and out is still NULL for free. */
    if (!camera) goto done;
    info.size = HV_CAMERA_INFO_SIZE;
    CHECK(hv_camera_info_get(camera, &info) == HV_OK, "info");
    CHECK(hv_frame_bytes(c->format, info.output_width, info.output_height, &outBytes) == HV_OK, "frame bytes");
    out = (unsigned char*)malloc((size_t)outBytes);
    /* A fixed pattern instead of whatever malloc left: a byte the calls below fail to write stays
       0x5a and can show up as a difference from the reference. */
    memset(out, 0x5a, (size_t)outBytes);
    outFrame.size = HV_FRAME_SIZE;
    CHECK(hv_frame_packed(c->format, info.output_width, info.output_height, out, outBytes, &outFrame) == HV_OK,
          "output frame");
    /* Rendering goes over what the buffer already holds, so the frame has to start black as the
       reference's did. */
    CHECK(hv_frame_fill_black(&outFrame, c->description.color_range) == HV_OK, "fill black");
    /* Only cases with a fade-in have a reference file of the black frame. */
    if (c->fade_in > 0) same_as_file(refdir, c->name, ".black.out", out, outBytes);
    CHECK(hv_camera_render(camera, &inFrame, &outFrame) == HV_OK, "render");
    same_as_file(refdir, c->name, ".out", out, outBytes);

    /* The read-back description makes a camera of the same bytes. */
    back.size = HV_DESCRIPTION_SIZE;
    CHECK(hv_camera_description(camera, &back) == HV_OK, "read back");
    /* All three bits must be set at once; testing for a nonzero result would pass with just one of
       them. */
    CHECK((back.given & (HV_GIVEN_SIZE | HV_GIVEN_CENTER | HV_GIVEN_RADIUS)) ==
              (HV_GIVEN_SIZE | HV_GIVEN_CENTER | HV_GIVEN_RADIUS),
          "read back: size and circle given");
    CHECK(back.width == info.output_width && back.height == info.output_height, "read back: size");
    /* No frame is passed this time: the size, centre and radius are in the description read back,
       so no picture should be needed. */
    CHECK(hv_camera_create(&back, c->format, in_w, in_h, NULL, &again) == HV_OK, "camera of the read back");
    if (again) {
        /* The buffer still holds the first camera's picture. Without a new black start, a second
           camera that wrote nothing would pass the comparison. */
        hv_frame_fill_black(&outFrame, c->description.color_range);
        CHECK(hv_camera_render(again, &inFrame, &outFrame) == HV_OK, "render the read back");
        same_as_file(refdir, c->name, ".out", out, outBytes);
        CHECK(hv_camera_destroy(again) == HV_OK, "destroy");
    }

    if (c->has_steer) {
        /* As the reference: the steered frame over the first one. */
        CHECK(hv_camera_steer(camera, &c->steered) == HV_OK, "steer");
        CHECK(hv_camera_render(camera, &inFrame, &outFrame) == HV_OK, "render steered");
        same_as_file(refdir, c->name, ".steered.out", out, outBytes);
    }
done:
    /* Also reached from the goto, with camera NULL. It stands before the count is compared, so a
       failing destroy makes the case fail too. */
    CHECK(hv_camera_destroy(camera) == HV_OK, "destroy");
    free(out);
    free(in);
    ok = failures == before;
    printf("%s %s\n", ok ? "same" : "FAILED", c->name);
    return ok;
}

/* Bad calls: each a status and a message, never a crash. */
static void check_errors(void) {
    hv_description d, small;
    hv_camera* camera = NULL;
    hv_camera* gone = NULL;
    hv_frame in, out, wrong;
    hv_circle circle;
    hv_direction dir;
    double x = 0, y = 0, u = 0, v = 0;
    int32_t found = 0, w = 0, h = 0;
    char buffer[8];
    uint64_t length = 0;
    /* Static storage starts as zeros, which makes this the black frame that the circle detection
       near the end relies on. 64 * 48 * 3 is a packed RGB frame of 9216 bytes. */
    static unsigned char pixels[64 * 48 * 3];
    static unsigned char result[32 * 24 * 3];
    /* One row is one wrong setting: field picks the member, and value carries integers and angles
       alike as a double until the switch converts it. */
    struct {
        const char* what;
        int field; /* 0 layout, 1 fov, 2 lens, 3 given, 4 threads, 5 mount, 6 span on a double panorama */
        double value;
        hv_status expected;
    } bad[] = {
        {"unknown layout", 0, 7, HV_ERROR_INVALID_ARGUMENT},
        {"negative layout", 0, -1, HV_ERROR_INVALID_ARGUMENT},
        {"view fov 200", 1, 200, HV_ERROR_INVALID_ARGUMENT},
        {"unknown lens", 2, 9, HV_ERROR_INVALID_ARGUMENT},
        {"unknown given bit", 3, 0x8000, HV_ERROR_INVALID_ARGUMENT},
        {"threads -1", 4, -1, HV_ERROR_INVALID_ARGUMENT},
        {"unknown mount", 5, 3, HV_ERROR_INVALID_ARGUMENT},
        {"span of a double panorama", 6, 90, HV_ERROR_INVALID_ARGUMENT},
    };
    size_t i;

    CHECK(hv_description_init(NULL) == HV_ERROR_NULL_POINTER, "init of null");
    CHECK(strlen(hv_last_error()) > 0, "a message");
    /* Only size is set, because the call must refuse by that member alone. Writing defaults into a
       struct believed to be 12 bytes long would run past its end. */
    small.size = 12;
    CHECK(hv_description_init(&small) == HV_ERROR_STRUCT_SIZE, "init of a small struct");
    /* A larger struct is refused as well, since the library cannot tell what the extra bytes mean. */
    small.size = HV_DESCRIPTION_SIZE + 8;
    CHECK(hv_description_init(&small) == HV_ERROR_STRUCT_SIZE, "init of an unknown larger struct");
    d.size = HV_DESCRIPTION_SIZE;
    CHECK(hv_description_init(&d) == HV_OK, "init");
    /* A success must clear the message of the failure before it; otherwise an old text could be
       taken for a new error. */
    CHECK(hv_last_error()[0] == '\0', "no message after a success");
    CHECK(d.layout == HV_LAYOUT_VIEW && d.tilt == -45 && d.fov == 90 && d.lens_fov == 180 &&
              d.mount == HV_MOUNT_CEILING && d.interpolation == HV_INTERPOLATION_BILINEAR && d.given == 0,
          "the layer's defaults");
    CHECK(hv_description_check(&d) == HV_OK, "defaults pass");

    for (i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        /* A fresh copy for each row, so that exactly one row's fault is present at a time. */
        hv_description b = d;
        switch (bad[i].field) {
            case 0: b.layout = (int32_t)bad[i].value; break;
            case 1: b.fov = bad[i].value; break;
            case 2: b.lens = (int32_t)bad[i].value; break;
            case 3: b.given = (uint32_t)bad[i].value; break;
            case 4: b.threads = (int32_t)bad[i].value; break;
            case 5: b.mount = (int32_t)bad[i].value; break;
            /* This fault needs three changes together: a span is valid elsewhere and is wrong only
               with this layout, and it counts as given only when its bit is set. */
            case 6: b.layout = HV_LAYOUT_DOUBLE_PANORAMA; b.span = bad[i].value; b.given |= HV_GIVEN_SPAN; break;
        }
        CHECK(hv_description_check(&b) == bad[i].expected, bad[i].what);
        CHECK(strlen(hv_last_error()) > 0, bad[i].what);
        /* Reset for each row, so that the last check shows this call left no handle behind. */
        camera = NULL;
        /* Creating must refuse with the same status as the check alone, so a host may use either
           to test a description. */
        CHECK(hv_camera_create(&b, HV_FORMAT_RGB, 64, 48, NULL, &camera) == bad[i].expected, bad[i].what);
        CHECK(camera == NULL, "no camera made");
    }

    /* The message into a caller's buffer, cut to its size. */
    d.fov = 200;
    CHECK(hv_description_check(&d) == HV_ERROR_INVALID_ARGUMENT, "fov 200");
    /* The return value is the status of the earlier failing call, not of the copy itself. The
       length is that of the full message, even though the buffer of 8 takes only 7 characters and
       the closing zero. */
    CHECK(hv_last_error_copy(buffer, sizeof buffer, &length) == HV_ERROR_INVALID_ARGUMENT, "the last status");
    CHECK(length == strlen(hv_last_error()) && length > sizeof buffer, "the message's length");
    CHECK(strlen(buffer) == sizeof buffer - 1 && memcmp(buffer, hv_last_error(), sizeof buffer - 1) == 0, "cut");
    /* With no buffer the call just tells the length, so a host can allocate first and copy
       afterwards. The status is still the old one, so asking does not use up the error. */
    CHECK(hv_last_error_copy(NULL, 0, &length) == HV_ERROR_INVALID_ARGUMENT, "length alone");
    /* d is used again below and has to be valid once more. */
    d.fov = 90;

    CHECK(hv_camera_create(&d, HV_FORMAT_RGB, 0, 48, NULL, &camera) == HV_ERROR_INVALID_ARGUMENT, "input 0 wide");
    CHECK(hv_camera_create(&d, HV_FORMAT_RGB, 64, 40000, NULL, &camera) == HV_ERROR_INVALID_ARGUMENT, "too high");
    CHECK(hv_camera_create(&d, 99, 64, 48, NULL, &camera) == HV_ERROR_INVALID_ARGUMENT, "unknown format");
    CHECK(hv_camera_create(NULL, HV_FORMAT_RGB, 64, 48, NULL, &camera) == HV_ERROR_NULL_POINTER, "no description");
    CHECK(hv_camera_create(&d, HV_FORMAT_RGB, 64, 48, NULL, NULL) == HV_ERROR_NULL_POINTER, "no result");

    d.width = 32;
    d.height = 24;
    /* Without this bit the width and height are ignored, as the default size check further down
       shows. */
    d.given = HV_GIVEN_SIZE;
    d.threads = 1;
    /* This camera serves the remaining checks, so their order matters: steering changes it, and it
       must live until the destroy at the end. */
    CHECK(hv_camera_create(&d, HV_FORMAT_RGB, 64, 48, NULL, &camera) == HV_OK, "a camera without a frame");
    in.size = HV_FRAME_SIZE;
    out.size = HV_FRAME_SIZE;
    CHECK(hv_frame_packed(HV_FORMAT_RGB, 64, 48, pixels, sizeof pixels, &in) == HV_OK, "input");
    CHECK(hv_frame_packed(HV_FORMAT_RGB, 32, 24, result, sizeof result, &out) == HV_OK, "output");
    wrong.size = HV_FRAME_SIZE;
    /* A packed RGB frame of 32 by 24 needs 2304 bytes; 2303 must be refused. */
    CHECK(hv_frame_packed(HV_FORMAT_RGB, 32, 24, result, sizeof result - 1, &wrong) == HV_ERROR_FRAME,
          "a buffer too small for a packed frame");
    CHECK(hv_frame_bytes(HV_FORMAT_I420, 65536, 2, &length) == HV_ERROR_INVALID_ARGUMENT, "too wide");
    /* The brightness plane has 65535 * 65535 bytes, and each colour plane has its sides halved and
       rounded up to 32768. Together that is 6442319873, more than 32 bits can hold, so a sum in 32
       bits would show here. */
    CHECK(hv_frame_bytes(HV_FORMAT_I420, 65535, 65535, &length) == HV_OK &&
              length == (uint64_t)65535 * 65535 + 2 * (uint64_t)32768 * 32768,
          "the largest I420 frame in 64 bits");
    CHECK(hv_camera_render(camera, &in, &out) == HV_OK, "render");

    /* Each check copies the good frame and spoils one member, so the status can only come from
       that member. The copies share the pixel buffer. */
    wrong = out;
    wrong.planes[0].bytes -= 1;
    CHECK(hv_camera_render(camera, &in, &wrong) == HV_ERROR_FRAME, "an output plane one byte short");
    wrong = out;
    wrong.width = 33;
    CHECK(hv_camera_render(camera, &in, &wrong) == HV_ERROR_FRAME, "an output of another width");
    wrong = out;
    wrong.format = HV_FORMAT_BGR;
    CHECK(hv_camera_render(camera, &in, &wrong) == HV_ERROR_FRAME, "an output of another format");
    wrong = out;
    /* A format number that does not exist is a bad argument, while a real format that differs from
       the camera's, as above, is a frame error. */
    wrong.format = 77;
    CHECK(hv_camera_render(camera, &in, &wrong) == HV_ERROR_INVALID_ARGUMENT, "an unknown format");
    wrong = out;
    wrong.planes[0].data = NULL;
    CHECK(hv_camera_render(camera, &in, &wrong) == HV_ERROR_FRAME, "an output plane without data");
    wrong = out;
    wrong.size = 40;
    CHECK(hv_camera_render(camera, &in, &wrong) == HV_ERROR_STRUCT_SIZE, "an hv_frame of another size");
    wrong = out;
    /* A row of 32 RGB pixels takes 96 bytes, so with a stride of 10 the rows would overlap. */
    wrong.planes[0].stride = 10;
    CHECK(hv_camera_render(camera, &in, &wrong) == HV_ERROR_FRAME, "a stride shorter than a row");
    CHECK(hv_camera_render(camera, &in, NULL) == HV_ERROR_NULL_POINTER, "no output");
    /* This frame is 64 by 48 where the camera gives 32 by 24, and it is also the memory being
       read. */
    CHECK(hv_camera_render(camera, &in, &in) == HV_ERROR_FRAME, "the input as output");

    /* This pan stays in force, so the geometry below is that of the steered camera and not of d. */
    CHECK(hv_camera_set_steering(camera, "pan", 30) == HV_OK, "steer pan");
    CHECK(hv_camera_set_steering(camera, "zoom", 2) == HV_ERROR_INVALID_ARGUMENT, "an unknown steering name");
    CHECK(hv_camera_set_steering(camera, "fov", 190) == HV_ERROR_INVALID_ARGUMENT, "fov 190");
    CHECK(hv_camera_set_steering(camera, NULL, 1) == HV_ERROR_NULL_POINTER, "no name");
    /* Steering may change only the steering values. Another lens would need another camera, so the
       call must refuse it. */
    small = d;
    small.lens = HV_LENS_STEREOGRAPHIC;
    CHECK(hv_camera_steer(camera, &small) == HV_ERROR_INVALID_ARGUMENT, "a description of another camera");
    /* A view has a single tile, so 1 is the first index past the end and -1 the last before the
       start. */
    CHECK(hv_camera_source_point(camera, 1, 0, 0, &x, &y, &found) == HV_ERROR_INVALID_ARGUMENT, "tile 1");
    CHECK(hv_camera_source_point(camera, -1, 0, 0, &x, &y, &found) == HV_ERROR_INVALID_ARGUMENT, "tile -1");
    CHECK(hv_camera_tile_point(camera, 0, NULL, &u, &v, &found) == HV_ERROR_NULL_POINTER, "no direction");

    /* Geometry: a pixel's direction comes back to the pixel, and its
     * fisheye point back to its direction. */
    CHECK(hv_camera_pixel_direction(camera, 0, 7, 5, &dir, &x, &y, &found) == HV_OK && found == 3, "direction");
    CHECK(hv_camera_tile_point(camera, 0, &dir, &u, &v, &found) == HV_OK && found == 1, "tile point");
    /* Written as two comparisons because the msvcrt build declares no fabs. */
    CHECK(u > 7 - 1e-7 && u < 7 + 1e-7 && v > 5 - 1e-7 && v < 5 + 1e-7, "back to the pixel");
    {
        hv_direction seen;
        CHECK(hv_camera_fisheye_direction(camera, x, y, &seen, &found) == HV_OK && found == 1, "unproject");
        /* Compares the squared distance, which needs no square root: below 1e-18 means the two
           directions are less than 1e-9 apart. */
        CHECK((seen.east - dir.east) * (seen.east - dir.east) + (seen.north - dir.north) * (seen.north - dir.north) +
                      (seen.up - dir.up) * (seen.up - dir.up) < 1e-18,
              "the same direction");
        seen.east = 0, seen.north = 0, seen.up = 1; /* straight up: the ceiling lens does not see it */
        /* Not being seen is an ordinary answer: the status is HV_OK and found is 0. A host must
           look at both. */
        CHECK(hv_camera_fisheye_point(camera, &seen, &x, &y, &found) == HV_OK && found == 0, "not seen");
        CHECK(hv_camera_tile_point(camera, 0, &seen, &u, &v, &found) == HV_OK && found == 0, "not in the view");
    }
    CHECK(hv_camera_source_point(camera, 0, 16, 12, &x, &y, &found) == HV_OK && found == 1, "source point");

    CHECK(hv_output_size(&d, 64, 48, NULL, &w, &h) == HV_OK && w == 32 && h == 24, "the given size");
    small = d;
    /* small still holds 32 by 24, but with no bit set those numbers must not count. */
    small.given = 0;
    CHECK(hv_output_size(&small, 640, 480, NULL, &w, &h) == HV_OK && w == 320 && h == 240, "the default view size");
    CHECK(hv_detect_circle(&in, &circle) == HV_ERROR_NOT_FOUND, "a black frame shows no circle");

    /* The pointer is kept to show that a destroyed handle is recognised. The library cannot rely
       on what it points to, as that memory may be gone. */
    gone = camera;
    CHECK(hv_camera_destroy(camera) == HV_OK, "destroy");
    CHECK(hv_camera_destroy(gone) == HV_ERROR_BAD_HANDLE, "destroy twice");
    CHECK(hv_camera_render(gone, &in, &out) == HV_ERROR_BAD_HANDLE, "render on a destroyed camera");
    /* The address of an unrelated struct must be refused like a destroyed handle. */
    CHECK(hv_camera_render((hv_camera*)&d, &in, &out) == HV_ERROR_BAD_HANDLE, "render on something else");
    /* render_case depends on this when no camera could be made. */
    CHECK(hv_camera_destroy(NULL) == HV_OK, "destroy of null");
    CHECK(strlen(hv_version()) >= 5, "a version");
}

int main(int argc, char** argv) {
    long size = 0;
    unsigned char* table;
    int32_t count, in_w, in_h, i, same = 0;
    if (argc != 3) {
        printf("usage: capi_test TABLE.bin REFERENCE_DIR\n");
        return 2;
    }
    /* Runs before the table is read, so these checks report even when the table is missing. */
    check_errors();
    table = read_file(argv[1], &size);
    /* The length is tested before the first bytes are compared, so a file shorter than the header
       is not read past its end. */
    if (!table || size < 24 || memcmp(table, "HVCASES1", 8) != 0) {
        printf("FAILED: cannot read the table %s\n", argv[1]);
        return 1;
    }
    /* Copied out byte by byte, since the table is a plain byte buffer. The integer at offset 20 is
       only filler and is not read. */
    memcpy(&count, table + 8, 4);
    memcpy(&in_w, table + 12, 4);
    memcpy(&in_h, table + 16, 4);
    /* The file must be exactly as long as its count says. A table written with another struct
       layout fails here instead of being read shifted. The 64-bit casts keep the product from
       overflowing where size_t has 32 bits. */
    if ((uint64_t)size != 24 + (uint64_t)count * sizeof(table_case)) {
        printf("FAILED: the table has %ld bytes, not %d cases of %d\n", size, (int)count, (int)sizeof(table_case));
        return 1;
    }
    for (i = 0; i < count; ++i) {
        table_case c;
        /* Working on a copy gives the struct its proper alignment, whatever the position in the
           buffer. */
        memcpy(&c, table + 24 + (size_t)i * sizeof(table_case), sizeof c);
        same += render_case(&c, in_w, in_h, argv[2]);
    }
    free(table);
    printf("hemiview %s, C interface: %d of %d cases the same bytes as the C++ layer; %d failures\n", hv_version(),
           (int)same, (int)count, failures);
    /* Both conditions count: failures also holds those of check_errors, which belong to no case,
       and same shows that each case was rendered and matched. */
    return failures == 0 && same == count ? 0 : 1;
}
