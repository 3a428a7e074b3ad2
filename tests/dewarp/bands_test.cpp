// Renders split into bands of rows: any set of bands that covers the rows
// once, in any order and on several threads at once (each with its own
// scratch), writes exactly the bytes and map entries of one whole render.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "dewarp/renderers.h"
#include "support/frames.h"

namespace {

using hvtest::Config;
using hvtest::Pixels;

struct Banded {
    ImageProcessor processor;
    Pixels frame;
    explicit Banded(const Config& config) {
        ImageProcessorParams params;
        config.Fill(params);
        processor.SetParameters(params);
        frame = hvtest::RandomFrame(config.inputWidth, config.inputHeight, config.bitsPerPixel, 21);
        ImageData record;
        frame.Lend(record);
        processor.InputImage(record);
        hvtest::FillRecord(processor.GetOutputImageDirect(), 0xA5);
        hvtest::FillRecord(processor.GetOutputPanoramaImageDirect(), 0xA5);
        processor.SetPanTiltZoom(30.0, 40.0, 1.2);
    }
    RemapCache* Cache() { return ProcessorAccess::Cache(processor); }
    const ImageProcessorParams& Params() { return processor.GetParameters(); }
};

// Bands of the given height, run in reverse order, every other one on a
// thread of its own with its own scratch.
template <typename Plan, typename Band>
void RunBands(const Plan& plan, int32_t height, Band band) {
    std::vector<int32_t> firsts;
    for (int32_t first = 0; first < plan.rows; first += height) firsts.push_back(first);
    std::reverse(firsts.begin(), firsts.end());
    std::vector<std::unique_ptr<hemiview::processor::SampleScratch>> scratches;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < firsts.size(); ++i) {
        scratches.emplace_back(new hemiview::processor::SampleScratch);
        hemiview::processor::SampleScratch* scratch = scratches.back().get();
        if (i % 2 == 0) {
            threads.emplace_back([&, first = firsts[i], scratch] { band(plan, first, height, *scratch); });
        } else {
            band(plan, firsts[i], height, *scratch);
        }
    }
    for (std::thread& t : threads) t.join();
}

// The map entries of the first columns of every row (a view of odd width
// never writes its last column).
std::vector<unsigned char> MapBytes(const hemiview::processor::KeptMap& map, int32_t columns) {
    std::vector<unsigned char> bytes;
    if (map.points == nullptr) return bytes;
    for (int32_t row = 0; row < map.height; ++row) {
        const auto* p = reinterpret_cast<const unsigned char*>(map.points + static_cast<size_t>(row) * map.width);
        bytes.insert(bytes.end(), p, p + static_cast<size_t>(columns) * sizeof(int32_t));
    }
    return bytes;
}

TEST(Bands, TogetherWriteExactlyOneWholeRender) {
    for (uint32_t mode : {0u, 1u, 2u}) {
        for (bool cache : {false, true}) {
            for (int32_t bits : {24, 32, 8}) {
                for (int32_t bandHeight : {1, 37}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " cache " << cache << " bits " << bits
                                                    << " band " << bandHeight);
                    Config config;
                    config.bitsPerPixel = bits;
                    config.viewWidth = 321;  // odd: the last column is never written
                    config.viewHeight = 240;
                    config.panoramaWidth = 1100;  // more columns than one scratch row
                    config.panoramaHeight = 90;
                    config.viewMode = config.panoramaMode = mode;
                    config.cacheView = config.cachePanorama = cache;
                    Banded whole(config), banded(config);
                    // Two passes: a computing pass, then (with the cache) a replay.
                    for (int pass = 0; pass < 2; ++pass) {
                        whole.processor.ProcessImage();
                        whole.processor.ProcessPanoramaImage();
                        const hemiview::processor::ViewAngles angles{30.0, 40.0, 1.2};
                        const hemiview::processor::ViewPlan view =
                            hemiview::processor::PlanView(banded.processor.GetInputImageDirect(),
                                               banded.processor.GetOutputImageDirect(), banded.Params(), angles,
                                               banded.Cache());
                        ASSERT_EQ(view.path, cache && pass == 1 ? hemiview::processor::RenderPath::replay
                                                                : hemiview::processor::RenderPath::compute);
                        RunBands(view, bandHeight, hemiview::processor::RenderViewBand);
                        hemiview::processor::FinishView(view);
                        const hemiview::processor::PanoramaPlan panorama =
                            hemiview::processor::PlanPanorama(banded.processor.GetInputImageDirect(),
                                                   banded.processor.GetOutputPanoramaImageDirect(), banded.Params(),
                                                   banded.Cache());
                        RunBands(panorama, bandHeight, hemiview::processor::RenderPanoramaBand);
                        hemiview::processor::FinishPanorama(panorama);
                        EXPECT_EQ(hvtest::RecordBytes(banded.processor.GetOutputImageDirect()),
                                  hvtest::RecordBytes(whole.processor.GetOutputImageDirect()));
                        EXPECT_EQ(hvtest::RecordBytes(banded.processor.GetOutputPanoramaImageDirect()),
                                  hvtest::RecordBytes(whole.processor.GetOutputPanoramaImageDirect()));
                        EXPECT_EQ(MapBytes(banded.Cache()->view, 320), MapBytes(whole.Cache()->view, 320));
                        EXPECT_EQ(MapBytes(banded.Cache()->panorama, 1100), MapBytes(whole.Cache()->panorama, 1100));
                        EXPECT_EQ(banded.Cache()->view.filled, whole.Cache()->view.filled);
                        EXPECT_EQ(banded.Cache()->panorama.filled, whole.Cache()->panorama.filled);
                    }
                }
            }
        }
    }
}

// Bands outside the planned rows, or of no rows, write nothing; a plan that
// renders nothing (here: a view before any SetParameters) has no rows.
TEST(Bands, OutsideThePlanWriteNothing) {
    Config config;
    Banded setup(config);
    const hemiview::processor::ViewPlan plan =
        hemiview::processor::PlanView(setup.processor.GetInputImageDirect(), setup.processor.GetOutputImageDirect(),
                           setup.Params(), hemiview::processor::ViewAngles{0.0, 0.0, 1.0}, setup.Cache());
    hemiview::processor::SampleScratch scratch;
    hemiview::processor::RenderViewBand(plan, plan.rows, 100, scratch);
    hemiview::processor::RenderViewBand(plan, 0, 0, scratch);
    hemiview::processor::RenderViewBand(plan, -100, 100, scratch);
    for (unsigned char b : hvtest::RecordBytes(setup.processor.GetOutputImageDirect())) ASSERT_EQ(b, 0xA5);

    ImageProcessor fresh;
    const hemiview::processor::ViewPlan none =
        hemiview::processor::PlanView(fresh.GetInputImageDirect(), fresh.GetOutputImageDirect(), fresh.GetParameters(),
                           hemiview::processor::ViewAngles{0.0, 0.0, 1.0}, ProcessorAccess::Cache(fresh));
    EXPECT_EQ(none.path, hemiview::processor::RenderPath::nothing);
    EXPECT_EQ(none.rows, 0);
}

}  // namespace
