// Records that cannot hold what the configuration asks: a render writes
// nothing, neither pixels nor map, and leaves the cache as it was.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "support/frames.h"

namespace {

using hvtest::Config;
using hvtest::Pixels;

// One way to make a record unfit. configure edits the parameters before SetParameters and may be
// left empty; spoil runs on the configured processor after the outputs have been painted, just
// before the snapshots are taken.
struct Spoiler {
    const char* name;
    std::function<void(ImageProcessorParams&)> configure;
    std::function<void(ImageProcessor&, Pixels& frame)> spoil;
};

// The record only borrows the frame's pixels, while InputImage copies them. That is why the
// spoilers below can hand in a frame that goes out of scope before the render.
void HandIn(ImageProcessor& processor, Pixels& frame) {
    ImageData record;
    frame.Lend(record);
    processor.InputImage(record);
}

const Spoiler kSpoilers[] = {
    {"input without pixels", [](ImageProcessorParams& p) { p.allocateInput = false; },
     [](ImageProcessor&, Pixels&) {}},
    {"input with fewer rows", nullptr,
     [](ImageProcessor& p, Pixels&) {
         // One row less than the 960 configured, so a render that trusted the configuration would
         // read past the last row.
         Pixels small = hvtest::RandomFrame(1280, 959, 24, 2);
         HandIn(p, small);
     }},
    {"input stride too short", nullptr,
     [](ImageProcessor& p, Pixels&) {
         // 1279 pixels of 3 bytes make rows of 3837 bytes, 3 short of the 3840 that 1280 columns
         // need.
         Pixels narrow = hvtest::RandomFrame(1279, 960, 24, 2);
         HandIn(p, narrow);
     }},
    {"negative bits per pixel", nullptr,
     [](ImageProcessor& p, Pixels&) { p.GetInputImageDirect().bitsPerPixel = -8; }},
    {"view and panorama without pixels",
     [](ImageProcessorParams& p) {
         p.allocateOutput = false;
         p.allocatePanorama = false;
     },
     [](ImageProcessor&, Pixels&) {}},
    {"output strides too short", nullptr,
     [](ImageProcessor& p, Pixels&) {
         p.GetOutputImageDirect().stride -= 1;
         p.GetOutputPanoramaImageDirect().stride -= 1;
     }},
    {"output widths changed", nullptr,
     [](ImageProcessor& p, Pixels&) {
         // Stride and memory stay as they were, so the mismatch with the configured width must be
         // enough on its own to stop the render.
         p.GetOutputImageDirect().width += 2;
         p.GetOutputPanoramaImageDirect().width += 2;
     }},
    {"output heights changed", nullptr,
     [](ImageProcessor& p, Pixels&) {
         p.GetOutputImageDirect().height -= 2;
         p.GetOutputPanoramaImageDirect().height -= 2;
     }},
    {"failed SetParameters", nullptr,
     [](ImageProcessor& p, Pixels&) {
         // Starts from the stored parameters so that the panorama height is the only thing that
         // changes.
         ImageProcessorParams params;
         params = p.GetParameters();
         params.panoramaHeight = -1;  // the panorama tables cannot be allocated
         EXPECT_THROW(p.SetParameters(params), std::bad_alloc);
         // Painted again so that the snapshot holds a known pattern whatever the failed call did
         // to the view record.
         hvtest::FillRecord(p.GetOutputImageDirect(), 0x5A);
     }},
};

TEST(BadRecords, RenderWritesNothingAndKeepsTheCache) {
    for (const Spoiler& setup : kSpoilers) {
        SCOPED_TRACE(setup.name);
        Config config;
        // Mode 1 with both maps switched on gives a render the most to write: pixels, source
        // points and fractions.
        config.viewMode = 1;
        config.panoramaMode = 1;
        config.cacheView = true;
        config.cachePanorama = true;
        ImageProcessorParams params;
        config.Fill(params);
        if (setup.configure) setup.configure(params);
        ImageProcessor processor;
        processor.SetParameters(params);
        Pixels frame = hvtest::RandomFrame(1280, 960, 24, 1);
        // Skipped when the input is not allocated, because InputImage would give the record a
        // buffer of its own and undo the very condition under test.
        if (params.allocateInput) HandIn(processor, frame);
        hvtest::FillRecord(processor.GetOutputImageDirect(), 0x5A);
        hvtest::FillRecord(processor.GetOutputPanoramaImageDirect(), 0x5A);
        setup.spoil(processor, frame);

        // A pan other than 0 makes the viewKey check below meaningful: a render that recorded its
        // angles would leave something other than the initial 0.0 there.
        processor.SetPanTiltZoom(33, 12, 1.25);
        // Taken after the spoiling, so both snapshots read the same altered geometry and a
        // difference can only come from the render calls.
        const std::vector<unsigned char> view = hvtest::RecordBytes(processor.GetOutputImageDirect());
        const std::vector<unsigned char> panorama =
            hvtest::RecordBytes(processor.GetOutputPanoramaImageDirect());
        processor.ProcessImage();
        processor.ProcessPanoramaImage();
        EXPECT_EQ(hvtest::RecordBytes(processor.GetOutputImageDirect()), view);
        EXPECT_EQ(hvtest::RecordBytes(processor.GetOutputPanoramaImageDirect()), panorama);
        const RemapCache* cache = ProcessorAccess::Cache(processor);
        EXPECT_FALSE(cache->view.filled);
        EXPECT_EQ(cache->viewKey.pan, 0.0);
        EXPECT_FALSE(cache->panorama.filled);
    }
}

// A failed call must not block the processor for good: the valid parameters that follow have to
// lift whatever made renders refuse.
TEST(BadRecords, ASucceedingSetParametersRendersAgain) {
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    ImageProcessor processor;
    ImageProcessorParams bad;
    bad = params;
    bad.outputWidth = -1;
    EXPECT_THROW(processor.SetParameters(bad), std::bad_alloc);
    processor.SetParameters(params);
    Pixels frame = hvtest::RandomFrame(1280, 960, 24, 1);
    HandIn(processor, frame);
    hvtest::FillRecord(processor.GetOutputImageDirect(), 0x5A);
    processor.ProcessImage();
    // The centre pixel of the view is the centre of the circle.
    const ImageData& view = processor.GetOutputImageDirect();
    // Row 240, column 320 of the 640 x 480 view is compared with row 480, column 640 of the frame,
    // whose rows are 1280 x 3 = 3840 bytes. Pan, tilt and zoom are still at their defaults of 0, 0
    // and 1.
    EXPECT_EQ(0, std::memcmp(view.data + 240 * view.stride + 320 * 3, &frame.bytes[480 * 3840 + 640 * 3], 3));
}

}  // namespace

namespace {

// A configured input size that is not positive leaves no point inside the
// input: every pixel is black, whichever kernels run (and nothing computes
// width - 1 in a way that overflows).
TEST(BadRecords, NonPositiveInputSizesGiveBlackRenders) {
    // INT32_MIN is the value for which subtracting 1 no longer fits in 32 bits.
    const int32_t sizes[] = {0, -5, INT32_MIN};
    for (int32_t size : sizes) {
        for (uint32_t mode : {0u, 1u, 2u}) {
            hvtest::Config config;
            config.viewMode = mode;
            config.panoramaMode = mode;
            config.cacheView = true;
            config.cachePanorama = true;
            ImageProcessorParams params;
            config.Fill(params);
            // Overwritten after Fill, so the rest of the block keeps the values of an ordinary
            // configuration.
            params.inputWidth = size;
            params.inputHeight = size;
            params.allocateInput = false;
            ImageProcessor processor;
            processor.SetParameters(params);
            Pixels frame = hvtest::RandomFrame(1280, 960, 24, 5);
            ImageData& input = processor.GetInputImageDirect();
            input.data = frame.bytes.data();  // lent memory of the frame's size
            // The record describes a complete frame, so the render is not refused for lack of
            // input. The black pixels have to come from the test of each point against the
            // configured size.
            input.width = 1280;
            input.height = 960;
            input.stride = 1280 * 3;
            // With both maps kept, the second pass can replay what the first one stored, so
            // entries without a source must come out black as well.
            for (int pass = 0; pass < 2; ++pass) {
                processor.ProcessImage();
                processor.ProcessPanoramaImage();
            }
            for (const ImageData* out :
                 {&processor.GetOutputImageDirect(), &processor.GetOutputPanoramaImageDirect()}) {
                for (unsigned char b : hvtest::RecordBytes(*out))
                    ASSERT_EQ(b, 0) << "size " << size << " mode " << mode;
            }
        }
    }
}

}  // namespace
