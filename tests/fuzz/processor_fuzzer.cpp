// Drives one processor through a sequence of operations decoded from the
// fuzzer's input, as a careless but contract-abiding host might: any field
// values in the parameters, frames of any geometry, direct writes into the
// processor's records, any view values (NaN and infinities included), both
// renders, the copies and the accessors. Allocations beyond the budget of
// capped_new.h fail, and the harness carries on as a host that catches the
// failure would.
//
// The host's side of the contract: a record's non-null data holds at least
// stride x height bytes. The harness lends only buffers of the size it
// claims (or sets data null), and after every operation replaces any memory
// it lent to a record whose geometry has since outgrown it, as a host must
// after a SetParameters that changes the geometry of a record borrowing its
// memory. Everything else is the library's: ASan and UBSan see every read,
// write and release, and the checks below see what the processor promises.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

#include "capped_new.h"
#include "hemiview.h"

namespace {

// Time is a host's budget too. A render costs about one unit per output
// byte (bilinear samples per channel), a copy or fill one per 64 bytes moved;
// an input stops rendering, copying and lending once it has spent this much,
// about a second under the sanitizers. Bigger work adds no new paths.
constexpr int64_t kMaxWork = int64_t{1} << 23;
constexpr int64_t kMaxRenderPixels = int64_t{1} << 18;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "hemiview fuzz check failed: %s\n", what);
    std::abort();
}

#define HV_CHECK(condition) \
    do {                    \
        if (!(condition)) Fail(#condition); \
    } while (0)

int64_t ByteSize(const ImageData& r) { return static_cast<int64_t>(r.stride) * r.height; }

int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Reads operands from the input; past its end every read gives zero.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return pos_ >= size_; }

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    uint64_t Raw(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
        return v;
    }

    // Mostly small sizes, sometimes the values that break arithmetic.
    int32_t Int() {
        static const int32_t kSpecial[32] = {0,      1,          -1,         2,          3,      4,     7,     8,
                                             12,     24,         32,         INT32_MAX,  INT32_MIN, INT32_MIN + 1,
                                             INT32_MAX - 1, 65535, 65536, 32767, 32768, 46340, 46341, 1 << 20,
                                             1 << 24, -(1 << 20), 1 << 30, -(1 << 30), 255,  256,  1000,   4096,
                                             -65536, 16};
        const uint8_t s = Byte();
        if (s < 0x80) return s;
        if (s < 0xC0) return static_cast<int32_t>(Raw(2));
        if (s < 0xE0) return kSpecial[s & 0x1F];
        if (s < 0xF0) return -static_cast<int32_t>(s & 0x0F) - 1;
        return static_cast<int32_t>(static_cast<uint32_t>(Raw(4)));
    }

    uint32_t Mode() {
        const uint8_t s = Byte();
        if (s < 0xF0) return s % 3;
        return static_cast<uint32_t>(Raw(4));
    }

    double Double() {
        static const double kSpecial[32] = {0.0,   -0.0,  1.0,   -1.0,  0.5,   2.0,   0.25,  90.0,
                                            -90.0, 180.0, 270.0, 360.0, 720.0, 1e-300, -1e-300, 1e300,
                                            -1e300, std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                                            std::numeric_limits<double>::denorm_min(), 2147483648.0, -2147483649.0,
                                            1e10,  45.0,  135.0, 0.001, 100.0, 3.0,   -0.5};
        const uint8_t s = Byte();
        if (s < 0x80) return (static_cast<int>(s) - 64) * 2.5;
        if (s < 0xC0) return static_cast<int16_t>(static_cast<uint16_t>(Raw(2))) / 16.0;
        if (s < 0xE0) return kSpecial[s & 0x1F];
        const uint64_t bits = Raw(8);
        double v;
        std::memcpy(&v, &bits, sizeof(v));
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Memory the host lends to records. Every buffer lives until the end of the
// run, after the processor and every record are gone.
class Lender {
public:
    ~Lender() {
        for (auto& entry : sizes_) delete[] entry.first;
    }

    // Makes record borrow a buffer of exactly its claimed byte size (none for
    // a negative size), or sets data null when the host cannot afford it.
    void Lend(ImageData& record, uint8_t fill) {
        record.DeleteData();
        const int64_t size = ByteSize(record) > 0 ? ByteSize(record) : 0;
        if (hvfuzz::WouldRefuse(static_cast<size_t>(size))) return;
        unsigned char* buffer;
        try {
            buffer = new unsigned char[static_cast<size_t>(size)];
        } catch (const std::bad_alloc&) {
            return;
        }
        sizes_[buffer] = size;
        // A pattern where frames are small, a plain fill beyond.
        const int64_t patterned = size < 65536 ? size : 65536;
        for (int64_t i = 0; i < patterned; ++i) buffer[i] = static_cast<unsigned char>(i * 131 + fill);
        if (size > patterned) std::memset(buffer + patterned, fill, static_cast<size_t>(size - patterned));
        record.data = buffer;
        record.ownsData = false;
    }

    // Lends a buffer already lent elsewhere when it is large enough; two
    // records then share the host's pixels.
    void Share(ImageData& record, const ImageData& other) {
        unsigned char* const buffer = other.data;
        if (buffer == nullptr || other.ownsData || &record == &other) return;
        auto it = sizes_.find(buffer);
        if (it == sizes_.end() || it->second < ByteSize(record)) return;
        record.DeleteData();
        record.data = buffer;
        record.ownsData = false;
    }

    // The host's duty after any operation: a record that borrows memory must
    // not claim more than was lent (see Host::Keep). A borrowed pointer the
    // host never lent would be the library's doing.
    bool Outgrown(const ImageData& record) const {
        if (record.data == nullptr || record.ownsData) return false;
        auto it = sizes_.find(record.data);
        HV_CHECK(it != sizes_.end());
        return ByteSize(record) > it->second;
    }

private:
    std::map<unsigned char*, int64_t> sizes_;
};

// A host reads a record's pixels in place: all stride x height bytes must be
// there. ASan answers for the whole range at once.
void ReadAll(const ImageData& record) {
    if (record.data == nullptr || ByteSize(record) <= 0) return;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    HV_CHECK(__asan_region_is_poisoned(record.data, static_cast<size_t>(ByteSize(record))) == nullptr);
    return;
#endif
#endif
    unsigned sum = 0;
    for (int64_t i = 0; i < ByteSize(record); ++i) sum += record.data[i];
    volatile unsigned sink = sum;
    (void)sink;
}

struct View {
    double pan = 0.0, tilt = 0.0, zoom = 1.0;
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

class Host {
public:
    explicit Host(Reader& in) : in_(in) {}

    ~Host() { Destroy(); }

    void Run() {
        Create(false);
        while (!in_.AtEnd()) {
            Step(in_.Byte());
            KeepRecords();
        }
    }

private:
    void Create(bool flat) {
        try {
            processor_ = flat ? ImageProcessor_Create() : new ImageProcessor();
        } catch (const std::bad_alloc&) {
            processor_ = nullptr;
            return;
        }
        flat_ = flat;
        view_ = View();
        stored_ = ImageProcessorParams();
        storedKnown_ = true;
        const ImageProcessorParams zero;
        HV_CHECK(std::memcmp(&processor_->GetParameters(), &zero, sizeof(zero)) == 0);
    }

    void Destroy() {
        if (processor_ == nullptr) return;
        if (flat_) {
            ImageProcessor_Destroy(processor_);
        } else {
            delete processor_;
        }
        processor_ = nullptr;
    }

    ImageData& Record(uint8_t which) {
        switch (which % 3) {
            case 0: return processor_->GetInputImageDirect();
            case 1: return processor_->GetOutputImageDirect();
            default: return processor_->GetOutputPanoramaImageDirect();
        }
    }

    ImageData& HostRecord(uint8_t which) { return hostRecords_[which % 4]; }

    void KeepRecords() {
        if (processor_ != nullptr) {
            for (uint8_t i = 0; i < 3; ++i) Keep(Record(i), i);
        }
        for (ImageData& r : hostRecords_) Keep(r, 7);
        Keep(frame_, 9);
    }

    // New memory of the right size, or none once the time is spent.
    void Keep(ImageData& r, uint8_t fill) {
        if (!lender_.Outgrown(r)) return;
        r.DeleteData();
        if (Spend(CopyCost(r))) lender_.Lend(r, fill);
    }

    void DecodeParams(ImageProcessorParams& p) {
        const uint8_t layout = in_.Byte();
        // The alignment bytes too: GetParameters must give back every byte.
        std::memset(static_cast<void*>(&p), in_.Byte(), sizeof(p));
        p.inputWidth = in_.Int();
        p.inputHeight = in_.Int();
        p.inputStride = in_.Int();
        p.inputBitsPerPixel = in_.Int();
        p.centerX = in_.Int();
        p.centerY = in_.Int();
        p.radius = in_.Int();
        p.outputWidth = in_.Int();
        p.outputHeight = in_.Int();
        p.outputStride = in_.Int();
        p.outputInterpolation = in_.Mode();
        p.panoramaWidth = in_.Int();
        p.panoramaHeight = in_.Int();
        p.panoramaStride = in_.Int();
        p.panoramaInterpolation = in_.Mode();
        const uint8_t flags = in_.Byte();
        p.allocateInput = flags & 1;
        p.allocateOutput = flags & 2;
        p.cacheOutputMap = flags & 4;
        p.allocatePanorama = flags & 8;
        p.cachePanoramaMap = flags & 16;
        if (layout & 1) {
            // Strides of exactly width x bytes per pixel plus a little, as a
            // well-behaved host would give them.
            const int64_t bpp = p.inputBitsPerPixel / 8;
            const int64_t pad = layout >> 4;
            p.inputStride = Wrap(p.inputWidth * bpp + pad);
            p.outputStride = Wrap(p.outputWidth * bpp + pad);
            p.panoramaStride = Wrap(p.panoramaWidth * bpp + pad);
        }
    }

    void SetParameters() {
        const uint8_t how = in_.Byte() % 3;
        ImageProcessorParams p;
        if (how == 0) {
            DecodeParams(p);
        } else if (how == 1) {
            static int32_t ImageProcessorParams::*const kFields[] = {
                &ImageProcessorParams::inputWidth,    &ImageProcessorParams::inputHeight,
                &ImageProcessorParams::inputStride,   &ImageProcessorParams::inputBitsPerPixel,
                &ImageProcessorParams::centerX,       &ImageProcessorParams::centerY,
                &ImageProcessorParams::radius,        &ImageProcessorParams::outputWidth,
                &ImageProcessorParams::outputHeight,  &ImageProcessorParams::outputStride,
                &ImageProcessorParams::panoramaWidth, &ImageProcessorParams::panoramaHeight,
                &ImageProcessorParams::panoramaStride};
            p = processor_->GetParameters();
            p.*kFields[in_.Byte() % 13] = in_.Int();
        }
        const ImageProcessorParams& given = how == 2 ? processor_->GetParameters() : p;
        ImageProcessorParams copy;
        copy = given;
        const bool previousInput = processor_->GetParameters().allocateInput;
        const bool previousOutput = processor_->GetParameters().allocateOutput;
        const bool previousPanorama = processor_->GetParameters().allocatePanorama;
        try {
            processor_->SetParameters(given);
        } catch (const std::bad_alloc&) {
            storedKnown_ = false;
            return;
        }
        stored_ = copy;
        storedKnown_ = true;
        HV_CHECK(std::memcmp(&processor_->GetParameters(), &copy, sizeof(copy)) == 0);
        CheckRecord(Record(0), copy.inputWidth, copy.inputHeight, copy.inputStride, previousInput,
                    copy.allocateInput, copy.inputBitsPerPixel);
        CheckRecord(Record(1), copy.outputWidth, copy.outputHeight, copy.outputStride, previousOutput,
                    copy.allocateOutput, copy.inputBitsPerPixel);
        CheckRecord(Record(2), copy.panoramaWidth, copy.panoramaHeight, copy.panoramaStride, previousPanorama,
                    copy.allocatePanorama, copy.inputBitsPerPixel);
    }

    static void CheckRecord(const ImageData& r, int32_t width, int32_t height, int32_t stride, bool previous,
                            bool allocate, int32_t bits) {
        HV_CHECK(r.width == width && r.height == height && r.stride == stride && r.bitsPerPixel == bits);
        if (allocate) HV_CHECK(r.data != nullptr && r.ownsData);
        if (previous && !allocate) HV_CHECK(r.data == nullptr && !r.ownsData);
    }

    void SetView() {
        const uint8_t which = in_.Byte() % 5;
        const double a = in_.Double();
        switch (which) {
            case 0: processor_->SetPan(a); view_.pan = a; break;
            case 1: processor_->SetTilt(a); view_.tilt = a; break;
            case 2: processor_->SetZoom(a); view_.zoom = a; break;
            case 3: {
                const double b = in_.Double();
                if (flat_) {
                    ImageProcessor_SetPanTilt(processor_, a, b);
                } else {
                    processor_->SetPanTilt(a, b);
                }
                view_.pan = a;
                view_.tilt = b;
                break;
            }
            default: {
                const double b = in_.Double();
                const double c = in_.Double();
                processor_->SetPanTiltZoom(a, b, c);
                view_ = View{a, b, c};
                break;
            }
        }
        double pan, tilt, zoom;
        processor_->GetPanTiltZoom(pan, tilt, zoom);
        HV_CHECK(SameBits(pan, view_.pan) && SameBits(tilt, view_.tilt) && SameBits(zoom, view_.zoom));
        HV_CHECK(SameBits(processor_->GetPan(), pan) && SameBits(processor_->GetZoom(), zoom));
    }

    // A frame of the host's, of any geometry, with pixels or without.
    void DecodeFrame(ImageData& frame) {
        frame.DeleteData();
        const uint8_t layout = in_.Byte();
        frame.width = in_.Int();
        frame.height = in_.Int();
        frame.bitsPerPixel = in_.Int();
        frame.stride = (layout & 1) ? Wrap(static_cast<int64_t>(frame.width) * (frame.bitsPerPixel / 8) + (layout >> 4))
                                    : in_.Int();
        if (!(layout & 2) && Spend(CopyCost(frame))) lender_.Lend(frame, layout);
    }

    void InputImage() {
        const uint8_t source = in_.Byte() % 4;
        try {
            if (source == 0) {
                DecodeFrame(frame_);
                if (!Spend(CopyCost(frame_))) return;
                if (flat_) {
                    ImageProcessor_InputImage(processor_, &frame_);
                } else {
                    processor_->InputImage(frame_);
                }
            } else {
                const ImageData& from = source == 1   ? processor_->GetOutputImageDirect()
                                        : source == 2 ? processor_->GetOutputPanoramaImageDirect()
                                                      : HostRecord(in_.Byte());
                if (Spend(CopyCost(from))) processor_->InputImage(from);
            }
        } catch (const std::bad_alloc&) {
        }
    }

    void CopyOut() {
        const uint8_t how = in_.Byte();
        ImageData& target = (how & 4) ? processor_->GetInputImageDirect() : HostRecord(how >> 4);
        if (!Spend(CopyCost((how & 1) ? Record(2) : Record(1)))) return;
        try {
            if (how & 1) {
                processor_->OutputPanoramaImage(target);
            } else {
                processor_->OutputImage(target);
            }
        } catch (const std::bad_alloc&) {
        }
    }

    // What a host may do to the records it holds references to.
    void WriteRecord() {
        const uint8_t which = in_.Byte();
        ImageData& r = (which & 0x80) ? HostRecord(which >> 2) : Record(which);
        const uint8_t what = in_.Byte() % 8;
        switch (what) {
            case 0:  // memory of the host's own, of any geometry
                r.width = in_.Int();
                r.height = in_.Int();
                r.stride = in_.Int();
                r.DeleteData();
                if (Spend(CopyCost(r))) lender_.Lend(r, which);
                break;
            case 1: r.DeleteData(); break;
            case 2: r.bitsPerPixel = in_.Int(); break;
            case 3: r.width = in_.Int(); break;
            case 4:  // another shape of the same byte size
                if (in_.Byte() & 1) {
                    std::swap(r.stride, r.height);
                } else if (r.stride != INT32_MIN && r.height != INT32_MIN) {
                    r.stride = -r.stride;
                    r.height = -r.height;
                }
                break;
            case 5:  // a frame written in place
                if (r.data != nullptr && ByteSize(r) > 0 && Spend(CopyCost(r))) std::memset(r.data, in_.Byte(), static_cast<size_t>(ByteSize(r)));
                break;
            case 6:
                try {
                    r.ReInitData();
                } catch (const std::bad_alloc&) {
                }
                break;
            default: lender_.Share(r, Record(in_.Byte())); break;
        }
    }

    bool Spend(int64_t cost) {
        if (cost < 0 || cost > kMaxWork - work_) return false;
        work_ += cost;
        return true;
    }

    static int64_t CopyCost(const ImageData& r) { return ByteSize(r) > 0 ? ByteSize(r) / 64 + 1 : 1; }

    // A render of this record: its pixels times the bytes per pixel the
    // renderers use, those of the input record.
    bool Affordable(const ImageData& r) {
        const int64_t pixels = static_cast<int64_t>(r.width) * r.height;
        if (pixels > kMaxRenderPixels) return false;
        const int32_t bpp = Record(0).bitsPerPixel / 8;
        return Spend(pixels <= 0 ? 1 : pixels * (bpp > 0 ? bpp + 1 : 1));
    }

    void Render(bool panorama) {
        if (panorama) {
            if (!Affordable(Record(2))) return;
            if (flat_) {
                ImageProcessor_ProcessPanoramaImage(processor_);
            } else {
                processor_->ProcessPanoramaImage();
            }
        } else {
            if (!Affordable(Record(1))) return;
            if (flat_) {
                ImageProcessor_ProcessImage(processor_);
            } else {
                processor_->ProcessImage();
            }
        }
    }

    // Two renders of the same frame and view write the same bytes, whether
    // the second replays a map the first filled or computes anew. Holds for
    // modes 0 and 1 and source points the packing holds.
    void RenderTwice(bool panorama) {
        if (!storedKnown_) return;
        const uint32_t mode = panorama ? stored_.panoramaInterpolation : stored_.outputInterpolation;
        if (mode > 1 || stored_.inputWidth > 65536 || stored_.inputHeight > 32768) return;
        ImageData& out = Record(panorama ? 2 : 1);
        if (!Affordable(out) || out.data == nullptr || ByteSize(out) <= 0) return;
        // A view rendered into the frame's own memory changes the frame.
        if (out.data == Record(0).data) return;
        const int64_t size = ByteSize(out);
        if (hvfuzz::WouldRefuse(static_cast<size_t>(size) * 2)) return;
        Render(panorama);
        const std::vector<unsigned char> first(out.data, out.data + size);
        Render(panorama);
        HV_CHECK(std::memcmp(first.data(), out.data, static_cast<size_t>(size)) == 0);
    }

    void Step(uint8_t op) {
        if (processor_ == nullptr) {
            if (op % 16 == 15) Create(op & 0x10);
            return;
        }
        switch (op % 16) {
            case 0: SetParameters(); break;
            case 1: SetView(); break;
            case 2: InputImage(); break;
            case 3: Render(false); break;
            case 4: Render(true); break;
            case 5: CopyOut(); break;
            case 6: WriteRecord(); break;
            case 7: RenderTwice(false); break;
            case 8: RenderTwice(true); break;
            case 9:
                for (uint8_t i = 0; i < 3; ++i) ReadAll(Record(i));
                for (const ImageData& r : hostRecords_) ReadAll(r);
                break;
            case 10:
                // Without a callback no worker runs: requests only stay pending.
                processor_->NotifyProcessImage();
                processor_->NotifyProcessPanoramaImage();
                processor_->SetOutputImageCallback(nullptr, this);
                break;
            case 11:
                if (storedKnown_) HV_CHECK(std::memcmp(&processor_->GetParameters(), &stored_, sizeof(stored_)) == 0);
                break;
            case 12: {
                ImageData& a = HostRecord(in_.Byte());
                ImageData& b = HostRecord(in_.Byte());
                if (!Spend(CopyCost(b))) break;
                try {
                    a.CopyFrom(b);
                } catch (const std::bad_alloc&) {
                }
                break;
            }
            case 13: WriteRecord(); break;
            case 14: SetParameters(); break;
            default:
                Destroy();
                Create(op & 0x10);
                break;
        }
    }

    Reader& in_;
    // Declared first, destroyed last: the records below may borrow its memory.
    Lender lender_;
    ImageData hostRecords_[4];
    ImageData frame_;
    ImageProcessor* processor_ = nullptr;
    bool flat_ = false;
    View view_;
    ImageProcessorParams stored_;
    bool storedKnown_ = true;
    int64_t work_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hvfuzz::AllocationBudget budget;
    Reader in(data, size);
    Host host(in);
    host.Run();
    return 0;
}
