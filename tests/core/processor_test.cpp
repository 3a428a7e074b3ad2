/*
 * Checks how a processor is configured and how images get in and out of it, without rendering
 * anything. Most tests fill an ImageProcessorParams from a Config, change a field or two, pass it
 * to SetParameters and read the result back through the three Direct records or, for the tables,
 * through ProcessorAccess::Cache. What they pin down is mainly memory: when a record owns its
 * buffer, when that buffer is kept, replaced or dropped, and what remains after a failed call. The
 * last test repeats the basics through the flat functions that take a processor pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "support/frames.h"

namespace {

using hvtest::Config;
using hvtest::Pixels;

void ExpectEmpty(const ImageData& r) {
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_EQ(r.stride, 0);
    EXPECT_EQ(r.bitsPerPixel, 0);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_FALSE(r.ownsData);
}

TEST(Processor, StartsWithTheDefaultView) {
    ImageProcessor p;
    // Starting from -1 proves that the call writes all three values, because a variable left alone
    // would fail the checks below.
    double pan = -1, tilt = -1, zoom = -1;
    p.GetPanTiltZoom(pan, tilt, zoom);
    EXPECT_EQ(pan, 0.0);
    EXPECT_EQ(tilt, 0.0);
    EXPECT_EQ(zoom, 1.0);
    // Compared as raw bytes, so the whole block has to be zero, including any padding between its
    // fields.
    const std::vector<unsigned char> zero(sizeof(ImageProcessorParams), 0);
    EXPECT_EQ(0, std::memcmp(&p.GetParameters(), zero.data(), zero.size()));
    ExpectEmpty(p.GetInputImageDirect());
    ExpectEmpty(p.GetOutputImageDirect());
    ExpectEmpty(p.GetOutputPanoramaImageDirect());
}

TEST(Processor, SettersStoreValuesUnchanged) {
    ImageProcessor p;
    // Nothing is wrapped or clamped on the way in: a pan of 370 stays 370 and does not become 10,
    // and a zoom of zero or below is kept as given.
    p.SetPanTiltZoom(370.0, -5.0, 0.0);
    EXPECT_EQ(p.GetPan(), 370.0);
    EXPECT_EQ(p.GetTilt(), -5.0);
    EXPECT_EQ(p.GetZoom(), 0.0);
    p.SetPanTilt(1.5, 2.5);
    p.SetZoom(-3.0);
    EXPECT_EQ(p.GetPan(), 1.5);
    EXPECT_EQ(p.GetTilt(), 2.5);
    EXPECT_EQ(p.GetZoom(), -3.0);
}

TEST(SetParameters, AllRecordsTakeTheInputBitsPerPixel) {
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    // 2560 bytes per row would fit 4 bytes per pixel at 640 columns, yet the record has to report
    // the input's 24 bits and still keep this stride.
    params.outputStride = 640 * 4;  // whatever the strides say
    ImageProcessor p;
    p.SetParameters(params);
    for (ImageData* r : {&p.GetInputImageDirect(), &p.GetOutputImageDirect(), &p.GetOutputPanoramaImageDirect()}) {
        EXPECT_EQ(r->bitsPerPixel, 24);
        EXPECT_TRUE(r->ownsData);
    }
    EXPECT_EQ(p.GetOutputImageDirect().stride, 640 * 4);
    EXPECT_EQ(0, std::memcmp(&p.GetParameters(), &params, sizeof(params)));
}

TEST(SetParameters, AFlagThatGoesClearEmptiesTheRecord) {
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    ImageProcessor p;
    p.SetParameters(params);
    // The first call allocated the view. Clearing the flag has to drop that buffer while the
    // record still takes the new geometry, here 320 columns of 3 bytes in a stride of 960.
    params.allocateOutput = false;
    params.outputWidth = 320;
    params.outputHeight = 240;
    params.outputStride = 960;
    p.SetParameters(params);
    const ImageData& view = p.GetOutputImageDirect();
    EXPECT_EQ(view.width, 320);
    EXPECT_EQ(view.height, 240);
    EXPECT_EQ(view.stride, 960);
    EXPECT_EQ(view.data, nullptr);
    EXPECT_FALSE(view.ownsData);
}

TEST(SetParameters, TheStoredRecordItselfReallocatesAndEmptiesNothing) {
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    params.allocatePanorama = false;
    ImageProcessor p;
    p.SetParameters(params);
    // The argument is a reference to the processor's own stored block, so source and destination
    // are the same object. The call must neither clear the block before reading it nor take the
    // unchanged flags as a reason to drop a buffer.
    p.SetParameters(p.GetParameters());
    EXPECT_TRUE(p.GetInputImageDirect().ownsData);
    EXPECT_TRUE(p.GetOutputImageDirect().ownsData);
    EXPECT_EQ(p.GetOutputPanoramaImageDirect().data, nullptr);
    EXPECT_EQ(0, std::memcmp(&p.GetParameters(), &params, sizeof(params)));
}

TEST(SetParameters, HostMemoryInARecordSurvivesReconfigurationAndDestruction) {
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    params.allocateOutput = false;
    std::vector<unsigned char> host(640 * 480 * 3, 0x42);
    {
        ImageProcessor p;
        p.SetParameters(params);
        // The host lends memory by setting data directly and leaving ownsData false. That flag is
        // what separates this buffer from one the processor has to release.
        p.GetOutputImageDirect().data = host.data();
        p.SetParameters(params);
        EXPECT_EQ(p.GetOutputImageDirect().data, host.data());
        EXPECT_FALSE(p.GetOutputImageDirect().ownsData);
    }
    // Runs after the processor has been destroyed, so a write made while reconfiguring or tearing
    // down would show up here.
    EXPECT_EQ(host, std::vector<unsigned char>(host.size(), 0x42));
}

TEST(SetParameters, FramesArriveByCopyWhenTheInputIsNotAllocated) {
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    params.allocateInput = false;
    ImageProcessor p;
    p.SetParameters(params);
    EXPECT_EQ(p.GetInputImageDirect().data, nullptr);
    Pixels first = hvtest::RandomFrame(1280, 960, 24, 1);
    Pixels second = hvtest::RandomFrame(1280, 960, 24, 2);
    ImageData record;
    first.Lend(record);
    p.InputImage(record);
    // SetParameters left the input without memory, so the first InputImage had to give the record
    // a buffer of its own. The pointer is kept to see whether the next frame reuses it.
    unsigned char* buffer = p.GetInputImageDirect().data;
    EXPECT_TRUE(p.GetInputImageDirect().ownsData);
    // Same geometry as the first frame: the buffer must stay where it is and only its bytes
    // change.
    second.Lend(record);
    p.InputImage(record);
    EXPECT_EQ(p.GetInputImageDirect().data, buffer);
    EXPECT_EQ(0, std::memcmp(buffer, second.bytes.data(), second.bytes.size()));
    // A new geometry with the flag still clear: the copied buffer no longer
    // matches and is released, so no render reads past its end.
    params.inputHeight = 1000;
    p.SetParameters(params);
    EXPECT_EQ(p.GetInputImageDirect().data, nullptr);
    EXPECT_EQ(p.GetInputImageDirect().height, 1000);
}

TEST(SetParameters, SizesTheCacheTables) {
    struct {
        bool cacheView, cachePanorama;
        int32_t viewWidth;
    } const cases[] = {{false, true, 640}, {true, false, 640}, {true, true, 0}};
    for (const auto& c : cases) {
        Config config;
        config.cacheView = c.cacheView;
        config.cachePanorama = c.cachePanorama;
        config.viewWidth = c.viewWidth;
        ImageProcessorParams params;
        config.Fill(params);
        ImageProcessor p;
        p.SetParameters(params);
        const RemapCache* cache = ProcessorAccess::Cache(p);
        EXPECT_NE(cache->columns.xSquared, nullptr);  // present even when empty
        EXPECT_NE(cache->columns.xCosPan, nullptr);
        EXPECT_NE(cache->columns.xSinPan, nullptr);
        // In the third case the view has no columns but its map is switched on, so a table of zero
        // entries must still be a non-null pointer. A null pointer here means that the map is
        // switched off.
        EXPECT_EQ(cache->view.points != nullptr, c.cacheView);
        EXPECT_EQ(cache->view.fractions != nullptr, c.cacheView);
        EXPECT_EQ(cache->panorama.points != nullptr, c.cachePanorama);
        EXPECT_EQ(cache->panorama.fractions != nullptr, c.cachePanorama);
    }
}

TEST(SetParameters, ImpossibleTableSizesRaiseTheAllocationFailure) {
    struct {
        int32_t width, height;
        // With cacheView false the width of -1 has to fail on the per-column tables alone. The
        // pair -5 and -7 multiplies to +35, so a check of the product only would let it pass. 640
        // x INT32_MAX entries of 4 bytes come to about 5.5 terabytes.
        bool cacheView;
    } const cases[] = {
        {-1, 480, false}, {640, -1, true}, {-5, -7, true}, {640, INT32_MAX, true},
#if SIZE_MAX == UINT32_MAX
        // Byte sizes beyond the address space: refused, never wrapped.
        {INT32_MAX, 2, false}, {65536, 65536, true},
#endif
    };
    for (const auto& c : cases) {
        Config config;
        config.cacheView = c.cacheView;
        ImageProcessorParams params;
        config.Fill(params);
        // No pixel memory is requested for the view, so the exception has to come from the cache
        // tables and not from an output buffer of the same impossible size.
        params.allocateOutput = false;
        params.outputWidth = c.width;
        params.outputHeight = c.height;
        ImageProcessor p;
        EXPECT_THROW(p.SetParameters(params), std::bad_alloc) << c.width << " x " << c.height;
        // The record is stored; the cache holds only what came before the failure.
        EXPECT_EQ(p.GetParameters().outputWidth, c.width);
        EXPECT_EQ(ProcessorAccess::Cache(p)->view.points, nullptr);
    }
}

TEST(Copies, OutputImageIntoHostRecords) {
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    ImageProcessor p;
    p.SetParameters(params);
    hvtest::FillRecord(p.GetOutputImageDirect(), 0x33);
    // A default record has no memory, so OutputImage has to allocate a buffer and mark it as owned
    // by the record.
    ImageData fresh;
    p.OutputImage(fresh);
    EXPECT_TRUE(fresh.ownsData);
    EXPECT_EQ(fresh.width, 640);
    EXPECT_EQ(fresh.bitsPerPixel, 24);
    EXPECT_EQ(hvtest::RecordBytes(fresh), hvtest::RecordBytes(p.GetOutputImageDirect()));
    std::vector<unsigned char> host(640 * 480 * 3);
    ImageData borrowed;
    // Stride and height describe 1920 x 480 bytes, exactly the size of the host buffer. Width and
    // bits per pixel stay unset, and the copy must still land in the lent memory instead of
    // replacing it.
    borrowed.stride = 640 * 3;
    borrowed.height = 480;
    borrowed.data = host.data();
    p.OutputImage(borrowed);
    EXPECT_EQ(borrowed.data, host.data());
    EXPECT_EQ(host, std::vector<unsigned char>(host.size(), 0x33));
    hvtest::FillRecord(p.GetOutputPanoramaImageDirect(), 0x44);
    // The record still owns its copy of the view here; the same record must adapt to the
    // panorama's different size.
    p.OutputPanoramaImage(fresh);
    EXPECT_EQ(fresh.width, 1000);
    EXPECT_EQ(fresh.data[0], 0x44);
}

TEST(Flat, ForwardsToTheMembers) {
    ImageProcessor* p = ImageProcessor_Create();
    double pan = -1, tilt = -1, zoom = -1;
    ImageProcessor_GetPanTiltZoom(p, &pan, &tilt, &zoom);
    EXPECT_EQ(pan, 0.0);
    EXPECT_EQ(tilt, 0.0);
    EXPECT_EQ(zoom, 1.0);
    ImageProcessor_SetPanTiltZoom(p, 10.0, 20.0, 2.0);
    EXPECT_EQ(ImageProcessor_GetPan(p), 10.0);
    EXPECT_EQ(ImageProcessor_GetTilt(p), 20.0);
    EXPECT_EQ(ImageProcessor_GetZoom(p), 2.0);
    Config config;
    ImageProcessorParams params;
    config.Fill(params);
    ImageProcessor_SetParameters(p, &params);
    // Addresses are compared, not contents: the flat getters must hand out the processor's own
    // objects, so that a change made through one interface is seen through the other.
    EXPECT_EQ(ImageProcessor_GetParameters(p), &p->GetParameters());
    EXPECT_EQ(ImageProcessor_GetInputImageDirect(p), &p->GetInputImageDirect());
    EXPECT_EQ(ImageProcessor_GetOutputImageDirect(p), &p->GetOutputImageDirect());
    EXPECT_EQ(ImageProcessor_GetOutputPanoramaImageDirect(p), &p->GetOutputPanoramaImageDirect());
    ImageProcessor_Destroy(p);
    // Destroying a null pointer has to be harmless.
    ImageProcessor_Destroy(nullptr);
}

}  // namespace
