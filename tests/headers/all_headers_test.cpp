// Both public headers and every internal header (internal_headers.h, made by
// this folder's CMakeLists.txt) in one translation unit. Compiling is the
// check: the processor's internal names live in hemiview::processor, apart
// from the public names of hemiview, so none of them can be declared twice.
#include <gtest/gtest.h>

#include <type_traits>

#include "hemiview.h"
#include "hemiview_camera.h"
#include "internal_headers.h"

namespace {

TEST(Headers, ProcessorNamesAreApartFromPublicNames) {
    // The same words, two different types.
    static_assert(!std::is_same_v<hemiview::ViewAngles, hemiview::processor::ViewAngles>);
    static_assert(!std::is_same_v<hemiview::Interpolation, hemiview::processor::Interpolation>);
    // The processor's modes are the parameter record's numbers.
    EXPECT_EQ(hemiview::processor::InterpolationOf(1), hemiview::processor::Interpolation::bilinear);
}

}  // namespace
