// What users ran into, each with the case that showed it: build paths in the
// documentation, 16-bit PNGs, JPEG orientation, output files (links, modes,
// directories, a full disk), silent black results, numbers, memory of detect
// and stream, fade-ins and short input in stream.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "image_io.h"
#include "sample_scene.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using hvtool::Image;

class Mends : public ToolTest {};

TEST_F(Mends, TheDocumentationNamesOneBuildPath) {
    // The tool's path in every document that gives one, and the build folder
    // the main job configures.
    const std::regex toolPath("build/[A-Za-z0-9_.-]+/tools/hemiview");
    // A set, so repeats of the same path collapse: a size of one at the end means that all the
    // files agree, however often each names the path.
    std::set<std::string> paths;
    for (const char* file : {"README.md", "docs/tool.md", "scripts/main.sh"}) {
        SCOPED_TRACE(file);
        const std::string text = ReadFile(SourcePath(file));
        ASSERT_FALSE(text.empty());
        int found = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), toolPath), end; it != end; ++it, ++found)
            paths.insert(it->str());
        EXPECT_GT(found, 0);
        std::smatch folder;
        // Collects the folders given to -B and appends the tool's place in them, so that \"-B
        // build/native\" compares equal to a full path. Each round goes on with the text after the
        // last match.
        for (std::string rest = text; std::regex_search(rest, folder, std::regex("-B (build/[A-Za-z0-9_.-]+)"));
             rest = folder.suffix())
            paths.insert(folder[1].str() + "/tools/hemiview");
    }
    // The lambda lists the paths that were found. GoogleTest evaluates the streamed message only
    // when the check fails.
    EXPECT_EQ(paths.size(), 1u) << [&] {
        std::string all;
        for (const std::string& p : paths) all += p + " ";
        return all;
    }();
    EXPECT_EQ(*paths.begin(), "build/native/tools/hemiview");
}

// A PNG of 16 bits per sample with the values of image times 257 (so an exact
// reduction gives the image back), or plus offset for values between.
void WriteSixteenBitPng(const std::string& path, const Image& image, int offset) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero and
    // the assertion ends the function. It must therefore stand before the calls that write.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, file);
    // Indexed by channels - 1, so the order must stay gray, gray with alpha, RGB, RGBA, and the
    // image must have one to four channels.
    static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, image.width, image.height, 16, kTypes[image.channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(image.stride() * 2);
    for (int y = 0; y < image.height; ++y) {
        for (size_t i = 0; i < image.stride(); ++i) {
            // Multiplying by 257 repeats the byte: 200 becomes 51400, which is 0xC8C8, and 255
            // becomes 65535. The limit keeps an offset on bright samples from running past 16 bits
            // and wrapping to dark.
            int v = std::min(65535, image.row(y)[i] * 257 + offset);
            // PNG stores 16-bit samples with the high byte first, whatever the machine's own
            // order.
            row[2 * i] = static_cast<uint8_t>(v >> 8);
            row[2 * i + 1] = static_cast<uint8_t>(v & 255);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);
}

TEST_F(Mends, SixteenBitPngsKeepTheirBrightness) {
    const Image frame = SampleFrame(320, 240, 160, 120, 115);
    for (int channels : {1, 2, 3, 4}) {
        SCOPED_TRACE(channels);
        const Image image = WithChannels(frame, channels);
        WriteSixteenBitPng(Path("deep.png"), image, 0);
        EXPECT_EQ(hvtool::ReadImageFile(Path("deep.png")).pixels, image.pixels);
        // Values between two 8-bit levels go to the nearer one.
        WriteSixteenBitPng(Path("deep.png"), image, 100);
        EXPECT_EQ(hvtool::ReadImageFile(Path("deep.png")).pixels, image.pixels);
        // 200 is 0.78 of a step, so each level must go up by one. Samples of 255 are left out
        // because the writer limits them to 65535 and they have no higher level.
        WriteSixteenBitPng(Path("deep.png"), image, 200);
        Image up = hvtool::ReadImageFile(Path("deep.png"));
        for (size_t i = 0; i < up.pixels.size(); ++i)
            if (image.pixels[i] < 255) ASSERT_EQ(up.pixels[i], image.pixels[i] + 1) << i;
    }
    // The tool's result from the 16-bit file is the one from the 8-bit file.
    hvtool::WriteImageFile(Path("flat.png"), frame);
    WriteSixteenBitPng(Path("deep.png"), frame, 0);
    ASSERT_EQ(RunHemiview({"view", Path("flat.png"), "-o", Path("a.png")}).exitCode, 0);
    ASSERT_EQ(RunHemiview({"view", Path("deep.png"), "-o", Path("b.png")}).exitCode, 0);
    // Equal files, not just equal pixels: once decoded, the depth of the input must leave no trace
    // in the output.
    EXPECT_EQ(ReadFile(Path("a.png")), ReadFile(Path("b.png")));
}

// A JPEG of image with an EXIF block holding only the orientation (0 for
// none), in either byte order.
void WriteJpegWithOrientation(const std::string& path, const Image& image, int orientation, bool bigEndian) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard handler ends the whole process on a fatal libjpeg error, so no error path is
    // needed below.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = image.channels;
    // Only gray and RGB are handled: anything but three channels is declared as grayscale, so
    // image must have one or three.
    info.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The block has to be written after jpeg_start_compress and before the first scanline, the
    // only time libjpeg accepts extra markers.
    if (orientation > 0) {
        auto u16 = [&](std::vector<uint8_t>& b, int v) {
            if (bigEndian) {
                b.push_back(static_cast<uint8_t>(v >> 8));
                b.push_back(static_cast<uint8_t>(v));
            } else {
                b.push_back(static_cast<uint8_t>(v));
                b.push_back(static_cast<uint8_t>(v >> 8));
            }
        };
        // Built from two u16 calls, with the halves in the order that matches the bytes: 8 becomes
        // 0 0 0 8 in big-endian order and 8 0 0 0 in little-endian.
        auto u32 = [&](std::vector<uint8_t>& b, int v) {
            if (bigEndian) {
                u16(b, v >> 16);
                u16(b, v & 0xffff);
            } else {
                u16(b, v & 0xffff);
                u16(b, v >> 16);
            }
        };
        std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
        // MM or II tells the reader which byte order holds for all the numbers after it.
        exif.push_back(bigEndian ? 'M' : 'I');
        exif.push_back(bigEndian ? 'M' : 'I');
        u16(exif, 42);
        // Offset of the first directory, counted from the byte order mark and not from \"Exif\":
        // two bytes of mark, two for 42 and four for this offset make 8.
        u32(exif, 8);
        u16(exif, 2);  // two entries: an unrelated one first
        u16(exif, 0x010f);  // Make, ASCII, 4 bytes in place
        u16(exif, 2);
        u32(exif, 4);
        exif.insert(exif.end(), {'c', 'a', 'm', 0});
        // The orientation entry: tag 0x0112, type 3 (a 16-bit number), count 1. Standing second,
        // it is missed by a reader that looks at the first entry only or steps by a size other
        // than 12 bytes.
        u16(exif, 0x0112);
        u16(exif, 3);
        u32(exif, 1);
        // A 16-bit value sits at the start of its four-byte field in either byte order, so the
        // padding comes after it. Writing it as one u32 would put it in the wrong half for
        // big-endian files.
        u16(exif, orientation);
        u16(exif, 0);
        // A next-directory offset of 0 ends the list.
        u32(exif, 0);
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    for (int y = 0; y < image.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(file);
}

// The image a viewer shows for an orientation, by the EXIF definitions: where
// the stored rows and columns go.
Image Shown(const Image& stored, int orientation) {
    const int w = stored.width, h = stored.height;
    // Orientations 5 to 8 swap rows and columns, so the shown image takes the stored height as its
    // width. X and Y below are positions in that turned image.
    const bool turned = orientation >= 5;
    Image shown(turned ? h : w, turned ? w : h, stored.channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int X = x, Y = y;
            // Orientation 1 has no case and keeps X = x, Y = y. For orientation 6 and a stored
            // 13x7 image, the stored top left (0, 0) goes to X = 6, Y = 0, the top right of the
            // 7x13 result.
            switch (orientation) {
                case 2: X = w - 1 - x; break;                // mirrored
                case 3: X = w - 1 - x; Y = h - 1 - y; break;  // half a turn
                case 4: Y = h - 1 - y; break;                // flipped
                case 5: X = y; Y = x; break;                 // transposed
                case 6: X = h - 1 - y; Y = x; break;         // a quarter turn clockwise
                case 7: X = h - 1 - y; Y = w - 1 - x; break;  // transversed
                case 8: X = y; Y = w - 1 - x; break;         // a quarter turn counter-clockwise
            }
            std::copy(stored.row(y) + x * stored.channels, stored.row(y) + (x + 1) * stored.channels,
                      shown.row(Y) + X * stored.channels);
        }
    }
    return shown;
}

TEST_F(Mends, JpegOrientationIsHonoured) {
    Image stored(13, 7, 1);
    // 251 is prime, so all 91 pixels get different values. With unequal sides as well, no two
    // orientations can give the same picture.
    for (size_t i = 0; i < stored.pixels.size(); ++i) stored.pixels[i] = static_cast<uint8_t>(i * 37 % 251);
    WriteJpegWithOrientation(Path("plain.jpg"), stored, 0, false);
    // JPEG is lossy, so the reference is the same data decoded without an orientation, not the
    // stored pixels. The turned files hold the same coded image, and their pixels can then be
    // compared exactly.
    const Image decoded = hvtool::ReadImageFile(Path("plain.jpg"));
    for (bool bigEndian : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(orientation) + (bigEndian ? " MM" : " II"));
            WriteJpegWithOrientation(Path("turned.jpg"), stored, orientation, bigEndian);
            Image read = hvtool::ReadImageFile(Path("turned.jpg"));
            Image want = Shown(decoded, orientation);
            EXPECT_EQ(read.width, want.width);
            EXPECT_EQ(read.height, want.height);
            EXPECT_EQ(read.pixels, want.pixels);
        }
    }
    // A phone photo of an off-centre circle, stored turned a quarter to the
    // left with orientation 6: the circle is found where the picture shows it.
    hvtool::SampleOptions options;
    options.width = 640;
    options.height = 480;
    options.centerX = 260;
    options.centerY = 215;
    options.radius = 190;
    options.supersampling = 1;
    const Image upright = hvtool::RenderSample(options);
    Image storedTurn(480, 640, 3);  // Shown(storedTurn, 6) == upright
    // The inverse of Shown's case 6: there X = 639 - y and Y = x, so stored (x, y) takes the
    // upright pixel (639 - y, x). The assertion after the loop checks this before the file is
    // used.
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 480; ++x)
            std::copy(upright.row(x) + 3 * (639 - y), upright.row(x) + 3 * (639 - y) + 3, storedTurn.row(y) + 3 * x);
    ASSERT_EQ(Shown(storedTurn, 6).pixels, upright.pixels);
    WriteJpegWithOrientation(Path("phone.jpg"), storedTurn, 6, true);
    RunResult run = RunHemiview({"detect", Path("phone.jpg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    int x = 0, y = 0, r = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "center %d,%d radius %d", &x, &y, &r), 3) << run.out;
    // A reader that ignored the orientation would find the circle near 215,379 instead, far
    // outside this tolerance of one pixel for rendering and JPEG losses.
    EXPECT_LE(std::abs(x - 260), 1) << run.out;
    EXPECT_LE(std::abs(y - 215), 1) << run.out;
    EXPECT_LE(std::abs(r - 190), 1) << run.out;
}

TEST_F(Mends, OutputsAreWrittenThroughLinksAndKeepTheirMode) {
    hvtool::WriteImageFile(Path("in.png"), SampleFrame(320, 240, 160, 120, 115));
    ASSERT_EQ(mkdir(Path("results").c_str(), 0755), 0);
    WriteFile(Path("results/view.png"), "old");
    // The targets are relative, so they are resolved from the directory of the link and not from
    // the tool's working directory. The second link points to a file that does not exist yet,
    // which the tool has to create.
    ASSERT_EQ(symlink("results/view.png", Path("link.png").c_str()), 0);
    ASSERT_EQ(symlink("results/new.png", Path("dangling.png").c_str()), 0);
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("link.png")}).exitCode, 0);
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("dangling.png")}).exitCode, 0);
    struct stat info;
    for (const char* link : {"link.png", "dangling.png"}) {
        // lstat looks at the link itself. Had the tool replaced the link with a regular file, this
        // would show it, where stat would follow the link and tell nothing.
        ASSERT_EQ(lstat(Path(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
    EXPECT_EQ(hvtool::ReadImageFile(Path("results/view.png")).width, 160);
    EXPECT_EQ(ReadFile(Path("results/view.png")), ReadFile(Path("results/new.png")));

    WriteFile(Path("private.png"), "old");
    // 0600 and 0640 both differ from the 0644 a new file gets under the common umask 022, so a
    // mode that was not carried over would be noticed.
    ASSERT_EQ(chmod(Path("private.png").c_str(), 0600), 0);
    ASSERT_EQ(chmod(Path("results/view.png").c_str(), 0640), 0);
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("private.png")}).exitCode, 0);
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("link.png")}).exitCode, 0);
    ASSERT_EQ(stat(Path("private.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(Path("results/view.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // A new file gets the umask's mode, as any program's would.
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("fresh.png")}).exitCode, 0);
    // umask can only be read by setting it, so it is put back at once. The tool inherits the same
    // mask: with 022, a fresh file has 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(Path("fresh.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

TEST_F(Mends, AFullDiskIsNamedAndLeavesTheOutputAlone) {
    hvtool::WriteImageFile(Path("in.png"), SampleFrame(320, 240, 160, 120, 115));
    // Standard output on a full device.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Each write to /dev/full fails with \"no space left on device\". Where the device cannot be
    // opened, this part is passed over and the rest of the test still runs.
    if (full >= 0) {
        int err = open(Path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        RunResult run = WaitFor(SpawnHemiview({"view", Path("in.png"), "-o", "-", "--format", "png"}, in, full, err));
        // These are this process's copies of the descriptors; they are closed once WaitFor has
        // returned, before err.txt is read.
        close(in);
        close(err);
        close(full);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(ReadFile(Path("err.txt")).find("cannot write standard output: no space left on device"),
                  std::string::npos)
            << ReadFile(Path("err.txt"));
    }
    // A file on a small file system that fills up (where this process may
    // mount one).
    const std::string small = Path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // Mounting takes privileges that ordinary users and many containers lack, so the remainder is
    // skipped there and not failed.
    if (mount("hemiview-test", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    // Unmounted however the test ends, before its directory is removed.
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{small};
    WriteFile(small + "/out.png", "the previous result");
    // Nearly full: a few kilobytes are left, less than the result needs.
    WriteFile(small + "/filler", std::string(56 * 1024, 'x'));
    RunResult run = RunHemiview({"view", Path("in.png"), "-o", small + "/out.png", "--size", "320x240"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot write " + small + "/out.png: no space left on device"), std::string::npos)
        << run.err;
    // The earlier result must survive a failed write, so the tool may not truncate the old file
    // before the new one is complete.
    EXPECT_EQ(ReadFile(small + "/out.png"), "the previous result");
    struct stat info;
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(small)) entries += entry.path().empty() ? 0 : 1;
    // Just out.png and filler: a temporary file left behind by the failed run would make three.
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(stat((small + "/out.png").c_str(), &info), 0);
}

TEST_F(Mends, BlackResultsAreWarnedAbout) {
    hvtool::WriteImageFile(Path("in.png"), SampleFrame(320, 240, 160, 120, 115));
    // A sound render says nothing.
    RunResult run = RunHemiview({"view", Path("in.png"), "-o", Path("out.png")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    struct Case {
        std::vector<std::string> options;
        std::string warning;
    };
    // Each view or elevation range lies outside the lens's field. With --lens-fov 120, for
    // instance, the lens reaches 60 degrees from straight down, so elevations up to -30, while a
    // 20 degree view at tilt -10 stays above about -20. In the quad the fourth tile is named with
    // its own pan, 3 * 90 = 270.
    const Case cases[] = {
        // Looking up from a ceiling: the lens sees only what is below.
        {{"view", "--tilt", "45"}, "warning: the view at pan 0, tilt 45, fov 90 sees nothing of the lens's field"},
        {{"view", "--lens-fov", "120", "--tilt", "-10", "--fov", "20"}, "sees nothing of the lens's field"},
        {{"view", "--lens", "classic", "--ptz", "0,300,1"}, "the view at --ptz 0,300,1 sees nothing of the lens's field"},
        {{"panorama", "--elevation", "10,40"}, "the panorama of elevations 10 to 40 sees nothing"},
        {{"layout", "quad", "--tilt", "50"}, "tile 4 (the view at pan 270, tilt 50, fov 90) sees nothing"},
        {{"view", "--center", "-20,120", "--radius", "115"}, "warning: the circle's centre -20,120 lies outside the "
                                                             "320x240 input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        std::vector<std::string> args = c.options;
        // The input and output go right behind the command, which for a layout is two words,
        // \"layout\" and its kind.
        args.insert(args.begin() + (args[0] == "layout" ? 2 : 1), {Path("in.png"), "-o", Path("out.png")});
        // The case that tests the centre brings its own circle; the rest get the sample's, so that
        // their warnings come from the view and not from the circle.
        if (std::find(args.begin(), args.end(), "--center") == args.end())
            args.insert(args.end(), {"--center", "160,120", "--radius", "115"});
        // Removes the previous round's output, so that finding the file below proves this run
        // wrote it. A warning must not stop the result or change the exit code.
        std::remove(Path("out.png").c_str());
        run = RunHemiview(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        EXPECT_TRUE(Exists(Path("out.png")));
    }
    Image black = hvtool::ReadImageFile(Path("out.png"));
    // Rendered again because the loop ended with the circle at -20, which reaches x = 95 and so
    // overlaps the input. The pixels of the view that looks up are the ones that must all be zero.
    run = RunHemiview({"view", Path("in.png"), "-o", Path("out.png"), "--tilt", "45"});
    black = hvtool::ReadImageFile(Path("out.png"));
    for (uint8_t v : black.pixels) ASSERT_EQ(v, 0);
}

TEST_F(Mends, NumbersAreDecimal) {
    hvtool::WriteImageFile(Path("in.png"), SampleFrame(320, 240, 160, 120, 115));
    // Decimal forms that mean the same number give the same bytes.
    for (const char* pan : {"16", "16.0", "+16", "1.6e1", "160e-1"}) {
        RunResult run = RunHemiview({"view", Path("in.png"), "-o", Path(std::string("p") + pan + ".png"), "--pan", pan});
        ASSERT_EQ(run.exitCode, 0) << pan << ": " << run.err;
        EXPECT_EQ(ReadFile(Path(std::string("p") + pan + ".png")), ReadFile(Path("p16.png"))) << pan;
    }
    // strtod would take several of these: it reads \"0x10\" as 16, accepts nan and inf, and stops
    // quietly after the 1 in \"1e\" or \"1,5\". The whole text has to be a finite decimal number.
    for (const char* pan : {"0x10", "NaN", "nan", "inf", "infinity", "1e", ".", "", "16deg", "1,5"}) {
        RunResult run = RunHemiview({"view", Path("in.png"), "-o", Path("bad.png"), "--pan", pan});
        // Bad usage exits with 2, apart from the 1 of a failed write, and the message quotes the
        // text as it was typed.
        EXPECT_EQ(run.exitCode, 2) << pan;
        EXPECT_NE(run.err.find("--pan: '" + std::string(pan) + "' is not a number"), std::string::npos) << run.err;
    }
}

TEST_F(Mends, DetectWorksWithinTwiceTheFramesMemory) {
    // A 4000x4000 RGB frame: 48 MB. The process holds the decoded frame;
    // detection may add at most as much again twice.
    const int side = 4000;
    Image frame(side, side, 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The centre lies off the pixel grid and rounds to 2000,2000, the values expected from
            // detect.
            double d = std::hypot(x - 2000.3, y - 1999.6);
            // The disc is a board of 64-pixel squares in 150 and 210 on black, so it has edges
            // inside as well that detection must not take for the rim.
            uint8_t v = d < 1900 ? static_cast<uint8_t>(150 + (x / 64 + y / 64) % 2 * 60) : 0;
            std::memset(frame.row(y) + 3 * x, v, 3);
        }
    hvtool::WriteImageFile(Path("big.png"), frame);
    // The frame is on disk now, so this process drops its own 48 MB before it starts the tool.
    frame = Image();
    // The peak against detect on a small frame (the program itself, and any
    // sanitizer's own memory).
    hvtool::WriteImageFile(Path("small.png"), SampleFrame(320, 240, 160, 120, 115));
    RunResult small = RunHemiview({"detect", Path("small.png")});
    ASSERT_EQ(small.exitCode, 0) << small.err;
    RunResult run = RunHemiview({"detect", Path("big.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "center 2000,2000 radius 1900\n");
    const long frameKb = 3L * side * side / 1024;
    // The limit covers the decoded frame plus twice as much for detection: 3 * 46875 = 140625 kB.
    // Subtracting the small run's peak leaves only what grows with the frame.
    EXPECT_LT(run.maxRssKb - small.maxRssKb, 3 * frameKb)
        << "peak " << run.maxRssKb << " kB (" << small.maxRssKb << " kB for a small frame) for a frame of " << frameKb
        << " kB";
}

}  // namespace
}  // namespace hvtest
