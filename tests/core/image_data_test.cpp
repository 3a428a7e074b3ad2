/*
 * Checks who owns an image's pixels and when a buffer is kept, replaced or dropped. The tests set
 * the geometry by hand, then either point data at host memory, which leaves ownsData false, or
 * call InitData, which allocates stride * height bytes and sets it. CopyFrom takes over the
 * source's geometry first and then reuses or replaces the buffer, so a failed allocation leaves
 * the new geometry with no pixels. Compile-time assertions fix which types can be copied, and the
 * last test compares the parameter record byte by byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "hemiview.h"

namespace {

// Touches neither data nor ownsData and checks nothing, so a record can claim pixels it lacks or
// hold impossible sizes. The stride is in bytes: 4 pixels of 24 bits need 12.
void Shape(ImageData& r, int32_t width, int32_t height, int32_t stride, int32_t bitsPerPixel) {
    r.width = width;
    r.height = height;
    r.stride = stride;
    r.bitsPerPixel = bitsPerPixel;
}

TEST(ImageData, StartsEmpty) {
    ImageData r;
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_EQ(r.stride, 0);
    EXPECT_EQ(r.bitsPerPixel, 0);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_FALSE(r.ownsData);
}

TEST(ImageData, DeleteDataForgetsBorrowedPixels) {
    std::vector<unsigned char> host(12, 7);
    ImageData r;
    Shape(r, 2, 2, 6, 24);
    // Setting the pointer directly makes the pixels borrowed, because ownsData keeps its initial
    // false.
    r.data = host.data();
    r.DeleteData();
    EXPECT_EQ(r.data, nullptr);
    EXPECT_FALSE(r.ownsData);
    EXPECT_EQ(r.stride, 6);  // the geometry stays
    // The host's bytes must survive. Releasing them here would also free the vector's storage a
    // second time at the end of the test.
    EXPECT_EQ(host, std::vector<unsigned char>(12, 7));
    r.DeleteData();  // on an empty record: nothing
}

TEST(ImageData, ReInitDataGivesAFreshOwnedBuffer) {
    ImageData r;
    Shape(r, 4, 3, 12, 24);
    r.InitData();
    ASSERT_NE(r.data, nullptr);
    r.ReInitData();
    // The address is not compared with the old one, since the allocator may hand the same block
    // out again.
    EXPECT_TRUE(r.ownsData);
    ASSERT_NE(r.data, nullptr);
    std::memset(r.data, 1, 36);  // all 36 bytes are there (checked under AddressSanitizer)
}

struct CopyCase {
    const char* name;
    int32_t targetStride, targetHeight;  // the target's geometry before the copy
    bool targetBorrows;                  // else owns (or is empty when its size is 0)
    bool bufferKept;
};

// Only the byte count decides: the source needs 12 * 3 = 36. A target of 18 * 2 = 36 is kept
// despite its other shape, while 12 * 2 = 24 is too small and 40 * 3 = 120 is replaced although
// the pixels would fit.
TEST(ImageData, CopyFromReusesABufferOfTheSameByteSize) {
    const CopyCase cases[] = {
        {"same size, other shape, owned", 18, 2, false, true},
        {"same size, borrowed", 12, 3, true, true},
        {"other size, borrowed", 12, 2, true, false},
        {"other size, owned", 40, 3, false, false},
        {"empty", 0, 0, false, false},
    };
    std::vector<unsigned char> pixels(36);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i + 1);
    ImageData source;
    Shape(source, 4, 3, 12, 24);
    source.data = pixels.data();
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> host(static_cast<size_t>(c.targetStride) * c.targetHeight, 0xEE);
        ImageData target;
        // Width 1 and 8 bits differ from the source in every case, so the checks below prove that
        // these fields were copied.
        Shape(target, 1, c.targetHeight, c.targetStride, 8);
        if (c.targetBorrows) {
            target.data = host.data();
        } else if (c.targetStride * c.targetHeight > 0) {
            target.InitData();
        }
        unsigned char* before = target.data;
        target.CopyFrom(source);
        EXPECT_EQ(target.width, 4);
        EXPECT_EQ(target.height, 3);
        EXPECT_EQ(target.stride, 12);
        EXPECT_EQ(target.bitsPerPixel, 24);
        // A replaced buffer may come back at the address just freed, so only
        // a kept buffer is checked by its address.
        if (c.bufferKept) {
            EXPECT_EQ(target.data, before);
        } else if (c.targetBorrows) {
            EXPECT_NE(target.data, host.data());
        }
        // Only a borrowed buffer that was kept stays unowned; the copy then writes straight into
        // the host's memory. Every other path ends with a buffer of the target's own.
        EXPECT_EQ(target.ownsData, !(c.targetBorrows && c.bufferKept));
        EXPECT_EQ(0, std::memcmp(target.data, pixels.data(), 36));
        if (c.targetBorrows && !c.bufferKept) {
            // When a borrowed buffer is abandoned, nothing may have been written to it first.
            EXPECT_EQ(host, std::vector<unsigned char>(host.size(), 0xEE));
        }
    }
}

// The byte count goes from 12 to 0, so the old buffer is replaced by a zero-length one. Its
// pointer is not null, so a null test does not tell whether a copied image is empty.
TEST(ImageData, CopyFromAnEmptySourceAllocatesAnEmptyBuffer) {
    ImageData target;
    Shape(target, 2, 2, 6, 24);
    target.InitData();
    ImageData source;
    target.CopyFrom(source);
    EXPECT_NE(target.data, nullptr);
    EXPECT_TRUE(target.ownsData);
    EXPECT_EQ(target.stride, 0);
}

TEST(ImageData, CopyFromItselfChangesNothing) {
    ImageData r;
    Shape(r, 2, 2, 6, 24);
    r.InitData();
    std::memset(r.data, 9, 12);
    unsigned char* before = r.data;
    // Releasing or reallocating before the copy would destroy the very pixels being read.
    r.CopyFrom(r);
    EXPECT_EQ(r.data, before);
    EXPECT_EQ(r.data[11], 9);
}

TEST(ImageData, CopyFromASourceWithoutPixelsReadsNothing) {
    ImageData source;
    Shape(source, 4, 3, 12, 24);  // 36 bytes claimed, none there
    ImageData target;
    Shape(target, 4, 3, 12, 24);
    target.InitData();
    std::memset(target.data, 3, 36);
    // Both sides claim 36 bytes, so the target keeps its buffer, and the null source pointer must
    // prevent the copy.
    target.CopyFrom(source);
    EXPECT_EQ(target.data[35], 3);  // the target's pixels are left untouched
    ImageData empty;
    empty.CopyFrom(source);  // takes the geometry and a buffer of that size
    EXPECT_EQ(empty.stride, 12);
    EXPECT_NE(empty.data, nullptr);
}

TEST(ImageData, ImpossibleSizesRaiseTheAllocationFailure) {
    struct {
        int32_t stride, height;
    } const cases[] = {{-1, 5}, {5, -1}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 2}};
    for (const auto& c : cases) {
        ImageData r;
        Shape(r, 1, c.height, c.stride, 8);
        EXPECT_THROW(r.InitData(), std::bad_alloc) << c.stride << " x " << c.height;
        EXPECT_EQ(r.data, nullptr);
        EXPECT_FALSE(r.ownsData);
        // In a copy the target has already taken the source's geometry.
        ImageData target;
        Shape(target, 1, 1, 1, 8);
        target.InitData();
        EXPECT_THROW(target.CopyFrom(r), std::bad_alloc);
        // The old buffer is gone by the time the exception leaves, so the pointer must be null and
        // ownership cleared; otherwise later cleanup would release it twice.
        EXPECT_EQ(target.data, nullptr);
        EXPECT_FALSE(target.ownsData);
        EXPECT_EQ(target.stride, c.stride);
    }
}

TEST(ImageData, AssignmentCopiesTheFieldsNotThePixels) {
    std::vector<unsigned char> host(6);
    ImageData a;
    Shape(a, 2, 1, 6, 24);
    a.data = host.data();
    ImageData b;
    // Both records now point at the same pixels. The source only borrows them, so neither one
    // releases them.
    b = a;
    EXPECT_EQ(b.data, host.data());
    EXPECT_EQ(b.stride, 6);
    EXPECT_FALSE(b.ownsData);
}

// A copy-constructed record or processor would own the same pixels, cache,
// semaphores and worker as its source, and both would release them. The
// exported assignment operators stay, member-wise.
static_assert(!std::is_copy_constructible<ImageData>::value, "ImageData owns its pixels");
static_assert(!std::is_copy_constructible<ImageProcessor>::value, "ImageProcessor owns its cache and worker");
static_assert(!std::is_move_constructible<ImageData>::value && !std::is_move_constructible<ImageProcessor>::value,
              "no implicit move either");
static_assert(std::is_copy_assignable<ImageData>::value && std::is_copy_assignable<ImageProcessor>::value,
              "the exported assignment operators remain");
static_assert(std::is_copy_constructible<ImageProcessorParams>::value, "the parameter record owns nothing");

TEST(ImageProcessorParams, StartsZeroAndCopiesAllBytes) {
    ImageProcessorParams fresh;
    const std::vector<unsigned char> zero(sizeof(ImageProcessorParams), 0);
    // Compares the whole object, padding included, so zeroing the named fields alone would not be
    // enough.
    EXPECT_EQ(0, std::memcmp(&fresh, zero.data(), sizeof(fresh)));
    ImageProcessorParams source;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&source);
    // The pattern 1, 8, 15, ... repeats only after 256 bytes, so a skipped or shifted byte shows
    // up.
    for (size_t i = 0; i < sizeof(source); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    ImageProcessorParams target;
    target = source;
    EXPECT_EQ(0, std::memcmp(&target, &source, sizeof(source)));  // alignment bytes included
    ImageProcessorParams& alias = target;
    target = alias;  // self-assignment
    EXPECT_EQ(0, std::memcmp(&target, &source, sizeof(source)));
}

}  // namespace
