// A processor over a coordinate frame (32 bits per pixel, nearest copy, maps
// kept), so that every output pixel names its source point, which the test
// also reads back from the map.
#pragma once

#include <gtest/gtest.h>

#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "support/frames.h"

struct CoordinateProcessor {
    ImageProcessor processor;
    hvtest::Pixels frame;

    // Takes the configuration by value and overrides the fields this class depends on. Mode 0
    // matters most: blending would mix neighbouring coordinates into points that do not exist in
    // the frame.
    explicit CoordinateProcessor(hvtest::Config config) {
        config.bitsPerPixel = 32;
        config.viewMode = 0;
        config.panoramaMode = 0;
        config.cacheView = true;
        config.cachePanorama = true;
        ImageProcessorParams params;
        config.Fill(params);
        processor.SetParameters(params);
        frame = hvtest::CoordinateFrame(config.inputWidth, config.inputHeight);
        ImageData record;
        frame.Lend(record);
        processor.InputImage(record);
        hvtest::FillRecord(processor.GetOutputImageDirect(), 0xA5);
        hvtest::FillRecord(processor.GetOutputPanoramaImageDirect(), 0xA5);
    }

    // Meaningful only after a render, since until then neither the painted output nor the map
    // names a source.
    hvtest::Point ViewSource(int32_t column, int32_t row) {
        return SourceOf(processor.GetOutputImageDirect(), ProcessorAccess::Cache(processor)->view.points, column, row);
    }
    hvtest::Point PanoramaSource(int32_t column, int32_t row) {
        return SourceOf(processor.GetOutputPanoramaImageDirect(), ProcessorAccess::Cache(processor)->panorama.points,
                        column, row);
    }

private:
    static hvtest::Point SourceOf(const ImageData& image, const int32_t* map, int32_t column, int32_t row) {
        const hvtest::Point fromPixel = hvtest::DecodeCoordinate(image.data + row * image.stride + column * 4);
        // The map has one entry per pixel and no padding, so its rows are width entries apart,
        // while image rows are stride bytes apart.
        const int32_t entry = map[row * image.width + column];
        // The row is in the upper 16 bits and the column in the lower: 41944165 is 640 x 65536 +
        // 1125, the point (1125, 640). A negative entry means no source.
        const hvtest::Point fromMap = entry < 0 ? hvtest::Point{-1, -1} : hvtest::Point{entry & 0xFFFF, entry >> 16};
        EXPECT_EQ(fromPixel, fromMap) << "pixel and map disagree at " << column << "," << row;
        return fromPixel;
    }
};
