// The Camera object: validates a configuration, keeps one map of taps per
// lens tile and plane (recomputed only when that tile's geometry changes),
// renders classic tiles with an ImageProcessor, and spreads the work of a
// frame over its thread pool in bands of rows.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera/formats.h"
#include "camera/geometry.h"
#include "camera/lens_sampling.h"
#include "camera/thread_pool.h"
#include "camera/tile_map.h"
#include "core/processor_access.h"
#include "dewarp/renderers.h"
#include "hemiview.h"
#include "hemiview_camera.h"

namespace hemiview {
namespace {

// Validate bounds the input by kLensMaxSide, while ParseCalibration bounds image sizes by
// kMaxInputSide. Changing one of them alone stops the build here.
static_assert(kLensMaxSide == kMaxInputSide, "the lens samplers address every pixel of the largest input");

// Rows per band: enough work per job to pay for handing it out.
constexpr int kBandPixels = 16384;
// A panorama's sampling walks a band in blocks of columns, every row of the
// band per block, so that the source lines a block reads are still cached
// for its next row (its rows are rings across the whole frame); bands hold
// at least kMinBandRows rows for that reuse. Views, whose rows run along
// the frame's, sample whole rows: blocks only break their streams.
constexpr int kSampleColumns = 512;
constexpr int kMinBandRows = 8;

// The rows of a band of a tile plane `width` pixels wide.
int BandRows(int width) { return std::max(kMinBandRows, kBandPixels / std::max(1, width)); }
// A compact plane's rows cost about a third of a full one's to compute, and
// each band makes the column tables of every column anew: its computing
// bands are taller.
constexpr int kCompactBandRows = 32;

// Bilinear has no case of its own and is reached through the default. Validate refuses values
// above kLanczos before a map is made.
LensMode ModeOf(Interpolation i) {
    switch (i) {
        case Interpolation::kNearest: return LensMode::kNearest;
        case Interpolation::kBicubic: return LensMode::kBicubic;
        case Interpolation::kLanczos: return LensMode::kLanczos;
        default: return LensMode::kBilinear;
    }
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Where a tile lies in one plane of the output frame: plane pixel columns
// [x0, x0 + width) and rows [y0, y0 + height).
struct PlaneRect {
    int x0, y0, width, height;
};

// Both edges are rounded up, so a plane sample belongs to the tile that holds its first frame
// pixel. With shift 1, x = 3 and width 5 give up(3) = 2 and up(8) = 4, that is columns 2 and 3,
// and a neighbour starting at x = 8 continues at column 4 without gap or overlap. A tile 1 pixel
// wide at x = 3 gets up(4) - up(3) = 0 columns, so a rect can be empty.
PlaneRect RectOf(const Tile& tile, int shift) {
    auto up = [shift](int v) { return static_cast<int>((static_cast<int64_t>(v) + (1 << shift) - 1) >> shift); };
    return {up(tile.x), up(tile.y), up(tile.x + tile.width) - up(tile.x), up(tile.y + tile.height) - up(tile.y)};
}

// Processor records borrow the frames' memory for one render at a time.
void Lend(ImageData& record, uint8_t* data, int width, int height, int64_t stride, int bpp) {
    // Nothing is copied: the record points into the caller's buffer, and ownsData stays false so
    // that the processor does not free it. Whoever lends must call Forget before that buffer goes
    // away.
    record.data = data;
    record.ownsData = false;
    record.width = width;
    record.height = height;
    // The record's stride has 32 bits. CheckFrame refuses larger strides for the classic lens
    // before a frame's plane gets here.
    record.stride = static_cast<int32_t>(stride);
    record.bitsPerPixel = 8 * bpp;
}

// Clears all three records, whichever of them were lent, so one call serves both views and
// panoramas.
void Forget(ImageProcessor& p) {
    p.GetInputImageDirect().data = nullptr;
    p.GetOutputImageDirect().data = nullptr;
    p.GetOutputPanoramaImageDirect().data = nullptr;
}

struct ProcessorDeleter {
    // The borrowed pointers are dropped first, so that the processor's destructor finds no frame
    // memory, even if a render was abandoned by an exception.
    void operator()(ImageProcessor* p) const {
        Forget(*p);
        delete p;
    }
};
typedef std::unique_ptr<ImageProcessor, ProcessorDeleter> ProcessorPtr;

// One plane of one tile.
struct TilePlane {
    // The index of this plane in the frame and in FormatInfo, and below it the power of two by
    // which the plane is smaller than the frame.
    int plane = 0;
    int shift = 0;
    PlaneRect rect{0, 0, 0, 0};
    uint8_t black[4] = {0, 0, 0, 0};
    // Lens tiles: one tap per pixel of rect, row after row; or, where the
    // camera keeps compact maps and compact is set, a compact row per row.
    std::vector<LensTap> taps;
    std::vector<CompactRow> compactRows;
    // Set by ChooseMap and left false without compact maps. It decides which of taps and
    // compactRows ComputeTaps fills and SamplePlane reads, so it may change only when the plane is
    // computed anew.
    bool compact = false;
    // Antialiased lens tiles: the sub-taps of each row (LensAntialiasRow).
    std::vector<AntialiasRow> antialias;
    // Kept from the render that last computed the tile: later frames still need these levels
    // halved from their own pixels although the taps stay the same.
    int maxLevel = 0;  // the highest level of the input plane its rows sample
    int sampleColumns = 1;  // columns per block of a band's sampling
    // Classic tiles: the processor, and a second one that renders a mask
    // (0 where a pixel has no source) from a frame of 255s.
    ProcessorPtr processor;
    ProcessorPtr maskProcessor;
    std::vector<uint8_t> mask;
    // False where the processor's own output already has the right black. Then maskProcessor and
    // mask stay empty.
    bool maskNeeded = false;
    // The classic render of the frame in progress, through the processor's
    // row bands: planned on the caller's thread, its bands run on the pool,
    // finished once they are all done.
    processor::RenderPath path = processor::RenderPath::nothing;
    // PlanClassic fills the one of these two that matches the tile's kind, and it holds for the
    // render in progress, while the frames are lent.
    processor::ViewPlan viewPlan{};
    processor::PanoramaPlan panoramaPlan{};
};

struct TileState {
    Tile tile;
    // The map no longer matches the tile. It starts true so that the first render computes the
    // tile, the setters raise it, and a failed render raises it for every tile.
    bool dirty = true;
    // The value dirty had when the render began. Render clears dirty before the jobs run, and the
    // later antialiased passes still have to tell new maps from kept ones.
    bool computing = false;  // in the render in progress
    uint64_t computes = 0;
    ClassicPtz ptz;  // classic views: what the processor renders
    TilePlane planes[3];
    // Classic tiles: the source pixel of every tile pixel (x + 1 in the low,
    // y + 1 in the high 16 bits, 0 without a source), rendered on demand by a
    // processor from a frame whose pixels hold their own coordinates.
    ProcessorPtr pointProcessor;
    std::vector<uint32_t> points;
    // Separate from dirty, because source points may be asked for between renders: a render clears
    // dirty but does not bring points up to date.
    bool pointsValid = false;
};

// One unit of work of a frame.
struct Job {
    // kCompute makes a band's taps and samples it at once where it can, kSample uses taps already
    // made, kClassic renders and masks a processor's band, and kHalve writes rows of a pyramid
    // level.
    enum Kind { kCompute, kSample, kClassic, kHalve } kind;
    // Tile and plane are null in kHalve jobs, which find their planes through input and level
    // instead.
    TileState* tile;
    TilePlane* plane;
    // The end is exclusive. Jobs of one run write different rows, tiles or planes, which is why
    // they need no locks among themselves.
    int rowBegin, rowEnd;
    int level = 0;  // kHalve: the level written, of input plane `input`
    int input = 0;
};

// Jobs of one kind for every band of a tile plane.
void AddBands(std::vector<Job>& jobs, Job::Kind kind, TileState& t, TilePlane& p) {
    const int rows = kind == Job::kCompute && p.compact ? std::max(BandRows(p.rect.width), kCompactBandRows)
                                                        : BandRows(p.rect.width);
    // A plane of 1920x1080 gets bands of 16384 / 1920 = 8 rows, so 135 jobs. Computed as a compact
    // map it gets bands of 32 rows, so 34 jobs, the last with 24 rows. A plane without rows adds
    // no job.
    for (int r = 0; r < p.rect.height; r += rows) jobs.push_back({kind, &t, &p, r, std::min(p.rect.height, r + rows)});
}

}  // namespace

// The camera's whole state, guarded by renderMutex. The constructor fills it in a fixed order:
// Validate provides info, pose and lens, SetUpTile uses them for each tile, and the buffers per
// thread follow once the tile sizes and the pool are known. After that the setters just mark tiles
// dirty, and Render does the work.
struct Camera::State {
    // Holds a second copy of the tiles, which config() shows to callers. The setters must write a
    // new value both here and to tiles.
    CameraConfig config;
    const FormatInfo* info = nullptr;
    std::unique_ptr<LensFunction> lens;
    Pose pose{Mount::kCeiling};  // the mount turned by the orientation
    std::vector<TileState> tiles;
    std::unique_ptr<ThreadPool> pool;
    // One scratch per pool thread for the bands of classic renders, and for
    // the footprints of antialiased lens tiles.
    std::vector<processor::SampleScratch> scratch;
    std::vector<std::vector<float>> antialiasPoints;
    // One scratch per pool thread for the computing of compact rows.
    std::vector<std::vector<float>> compactPoints;
    // Antialiased lens tiles sample the levels of each input plane: level 0
    // the input frame's plane (set for each render), the others halved from
    // it into `pyramid` for the frames whose tiles need them.
    std::vector<uint8_t> pyramid[3];
    // Once true it stays true: the levels are allocated a single time and kept even if the tiles
    // later stop shrinking the frame.
    bool needsLevels[3] = {false, false, false};
    LensPlane levels[3][kMaxPyramidLevel + 1] = {};
    std::vector<Job> jobs;
    // Antialiased renders: whether a computing job sampled its band at once
    // (its rows need no halved level), and the bands left to sample.
    std::vector<uint8_t> sampled;
    std::vector<Job> later;
    // Classic masks read a frame of 255s of each plane's size; classic source
    // points a frame of coordinates of the luma plane's size.
    std::vector<uint8_t> white;
    std::vector<uint32_t> coordinates;
    // Held by Render, the setters and the queries for their whole length, so a tile cannot change
    // while pool threads read it. The State methods take no lock themselves, since std::mutex
    // cannot be locked twice by one thread and Steer calls several of them under one lock.
    std::mutex renderMutex;
    // The frames of the render in progress.
    const Frame* input = nullptr;
    const Frame* output = nullptr;

    bool classic() const { return config.lens.model == LensModel::kClassic; }
    // Nearest copies one source pixel (label maps, coordinate frames): only
    // the filtering modes average over footprints.
    bool antialiased() const {
        return config.antialias && !classic() && config.interpolation != Interpolation::kNearest;
    }
    bool compactMaps() const { return config.compactMap && !classic(); }
    void ChooseMap(TileState& t, TilePlane& p) const;
    void Validate();
    void SetUpTile(TileState& t);
    void UpdateClassic(TileState& t);
    ClassicPtz ClassicPtzOf(const TileState& t) const;
    bool ClassicSourcePoint(TileState& t, double u, double v, double* x, double* y);
    void ComputeTaps(TileState& t, TilePlane& p, int rowBegin, int rowEnd, int thread);
    TileGeometry GeometryOf(const TileState& t, const TilePlane& p) const;
    void Sample(TilePlane& p, int rowBegin, int rowEnd) const;
    void SetUpPyramid(int plane);
    void AddPyramidJobs(int input, int level);
    void SamplePlane(const TilePlane& taps, int plane, int rowBegin, int rowEnd) const;
    void PlanClassic(TileState& t, TilePlane& p) const;
    void RenderClassicBand(TileState& t, TilePlane& p, int rowBegin, int rowEnd, processor::SampleScratch& scratch) const;
    void FinishClassic(bool rendered);
    void CheckFrame(const Frame& frame, int width, int height, const char* what) const;
    // Steering, under renderMutex.
    void SetView(size_t tile, const ViewAngles& view);
    void SetPanorama(size_t tile, const PanoramaRange& panorama);
    void SetClassicPtz(size_t tile, const std::optional<ClassicPtz>& raw);
    void SetOrientation(const Orientation& orientation);
    bool SourcePointOf(const TileState& t, double u, double v, double* x, double* y) const;
};

namespace {

void CheckTile(const Tile& t, size_t index, int outW, int outH) {
    const std::string name = "tile " + std::to_string(index);
    if (t.width < 1 || t.height < 1) throw std::invalid_argument(name + " has a size of " + SizeText(t.width, t.height));
    // The sums are made in 64 bits because x + width could overflow an int here. Once this has
    // passed they fit an int, which RectOf and the overlap test in Validate rely on.
    if (t.x < 0 || t.y < 0 || static_cast<int64_t>(t.x) + t.width > outW || static_cast<int64_t>(t.y) + t.height > outH)
        throw std::invalid_argument(name + " (" + SizeText(t.width, t.height) + " at " + std::to_string(t.x) + "," +
                                    std::to_string(t.y) + ") lies outside the " + SizeText(outW, outH) +
                                    " output frame");
    if (t.kind == Tile::Kind::kView) {
        CheckView(t.view);
    } else if (t.kind == Tile::Kind::kPanorama) {
        CheckPanorama(t.panorama);
    } else {
        throw std::invalid_argument(name + " has an unknown kind");
    }
    if (t.raw) {
        CheckFinite(t.raw->pan, "the raw pan");
        CheckFinite(t.raw->tilt, "the raw tilt");
        CheckFinite(t.raw->zoom, "the raw zoom");
    }
}

}  // namespace

// Checks the configuration and fills in what is derived from it: info, pose, lens and the final
// thread count. The order matters: the circle is checked before LensFunction gets its radius, and
// each tile is checked before it is compared with the earlier ones.
void Camera::State::Validate() {
    CameraConfig& c = config;
    info = &InfoOf(c.format);
    if (c.inputWidth < 1 || c.inputHeight < 1 || c.inputWidth > kLensMaxSide || c.inputHeight > kLensMaxSide)
        throw std::invalid_argument("the input size " + SizeText(c.inputWidth, c.inputHeight) +
                                    " must lie between 1x1 and " + SizeText(kLensMaxSide, kLensMaxSide));
    if (c.outputWidth < 1 || c.outputHeight < 1 || c.outputWidth > kMaxOutputSide || c.outputHeight > kMaxOutputSide)
        throw std::invalid_argument("the output size " + SizeText(c.outputWidth, c.outputHeight) +
                                    " must lie between 1x1 and " + SizeText(kMaxOutputSide, kMaxOutputSide));
    // The cast to unsigned turns negative values into huge ones, so this single comparison refuses
    // both ends.
    if (static_cast<unsigned>(c.interpolation) > static_cast<unsigned>(Interpolation::kLanczos))
        throw std::invalid_argument("unknown interpolation");
    if (classic() && c.interpolation != Interpolation::kNearest && c.interpolation != Interpolation::kBilinear)
        throw std::invalid_argument(std::string("the classic lens samples as the processor does, nearest or bilinear, not ") +
                                    Name(c.interpolation));
    if (c.mount != Mount::kCeiling && c.mount != Mount::kFloor && c.mount != Mount::kWall)
        throw std::invalid_argument("unknown mount");
    pose = Pose(c.mount, c.orientation);
    if (classic() && pose.turned())
        throw std::invalid_argument("the classic lens has the processor's ideal pose: it takes no orientation");
    if (c.range != ColorRange::kLimited && c.range != ColorRange::kFull)
        throw std::invalid_argument("unknown colour range");
    const Circle& k = c.circle;
    CheckFinite(k.centerX, "the circle's centre");
    CheckFinite(k.centerY, "the circle's centre");
    CheckFinite(k.radius, "the circle's radius");
    if (!(k.radius > 0)) throw std::invalid_argument("the circle's radius must be above 0");
    // The point of the frame nearest to the circle's centre. Pixel centres lie on integers, so the
    // frame spans -0.5 to width - 0.5. A centre at x = -100, level with the frame, has its nearest
    // point at -0.5, 99.5 away, and needs a radius above 99.5.
    const double nearX = std::clamp(k.centerX, -0.5, c.inputWidth - 0.5);
    const double nearY = std::clamp(k.centerY, -0.5, c.inputHeight - 0.5);
    if (std::hypot(nearX - k.centerX, nearY - k.centerY) >= k.radius)
        throw std::invalid_argument("the fisheye circle lies entirely outside the " +
                                    SizeText(c.inputWidth, c.inputHeight) + " frame");
    if (classic()) {
        // SetUpTile and ClassicSourcePoint round these values to int32_t, and 2147483647 is the
        // largest one it holds.
        if (k.radius > 2147483647.0 || std::fabs(k.centerX) > 2147483647.0 || std::fabs(k.centerY) > 2147483647.0)
            throw std::invalid_argument("the circle is too large for the classic lens");
    } else {
        // Made for the lens models alone. With the classic lens the pointer stays null, so
        // GeometryOf and what builds on it must stay on the other branch.
        lens.reset(new LensFunction(c.lens, k.radius));
    }
    if (c.tiles.empty()) throw std::invalid_argument("the layout has no tiles");
    for (size_t i = 0; i < c.tiles.size(); ++i) {
        CheckTile(c.tiles[i], i, c.outputWidth, c.outputHeight);
        if (classic() && c.tiles[i].kind == Tile::Kind::kView &&
            (c.tiles[i].width < 2 || c.tiles[i].height < 2 || c.tiles[i].width > c.inputWidth ||
             c.tiles[i].height > c.inputHeight))
            throw std::invalid_argument("a classic view is at least 2x2 and at most the input's size " +
                                        SizeText(c.inputWidth, c.inputHeight) + ", not " +
                                        SizeText(c.tiles[i].width, c.tiles[i].height));
        for (size_t j = 0; j < i; ++j) {
            const Tile& a = c.tiles[i];
            const Tile& b = c.tiles[j];
            // Edges that touch do not overlap: a tile ending at x = 640 and one starting there
            // fail the strict comparison. Tiles have to be disjoint because pool threads write
            // them at the same time and in no set order.
            if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                throw std::invalid_argument("tiles " + std::to_string(j) + " and " + std::to_string(i) + " overlap");
        }
    }
    int threads = c.threads;
    if (threads < 0) throw std::invalid_argument("the thread count cannot be negative");
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. The
    // result is written back, so threads() reports the count in use rather than the 0 that was
    // configured.
    if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    c.threads = std::min(threads, kMaxThreads);
}

// Prepares a tile's planes once, at construction. Lens tiles get room for their maps, classic
// tiles a processor per plane and, where needed, one for the mask. No map is computed here: the
// tile is still dirty, and the first Render does that.
void Camera::State::SetUpTile(TileState& t) {
    for (int p = 0; p < info->planes; ++p) {
        TilePlane& tp = t.planes[p];
        tp.plane = p;
        tp.shift = info->plane[p].shift;
        tp.rect = RectOf(t.tile, tp.shift);
        BlackSample(config.format, config.range, p, tp.black);
        // A view samples its rows in a single block. The floor of 1 keeps the column loop in
        // SamplePlane moving even for a plane 0 columns wide.
        tp.sampleColumns = t.tile.kind == Tile::Kind::kPanorama ? kSampleColumns : std::max(1, tp.rect.width);
        if (!classic()) {
            // Its rect and black are set by now, but it gets no map: Sample draws plane 2 with
            // plane 1's TilePlane, that one's rect and black included.
            if (p == 2 && info->planes == 3) continue;  // sampled with plane 1's taps
            // A compact map's plane takes its taps the first time it needs them.
            if (compactMaps()) tp.compactRows.resize(static_cast<size_t>(tp.rect.height));
            else tp.taps.assign(static_cast<size_t>(tp.rect.width) * tp.rect.height, LensTap{kNoTap, kNoTap, 0, 0});
            if (antialiased()) tp.antialias.resize(static_cast<size_t>(tp.rect.height));
            continue;
        }
        // The processor sees the plane: its circle scaled to the plane's
        // samples (centred chroma siting) and rounded to whole pixels.
        const double s = 1 << tp.shift;
        // A chroma sample covers s luma pixels, and its centre lies (s - 1) / 2 past the first.
        // With shift 1, s is 2 and the offset 0.5: a centre of 959.5 becomes 479.5 and rounds to
        // 480. With shift 0 the offset is 0 and the value is just rounded.
        const double offset = (s - 1) / 2;
        const int bpp = info->plane[p].bytesPerPixel;
        const int inW = PlaneWidth(config.format, config.inputWidth, p);
        const int inH = PlaneHeight(config.format, config.inputHeight, p);
        const bool view = t.tile.kind == Tile::Kind::kView;
        // Validate has checked the tile in frame pixels, but the chroma planes are smaller: a 2x2
        // view passes there and is refused here when its chroma plane is 1x1.
        if (view && (tp.rect.width > inW || tp.rect.height > inH || tp.rect.width < 2 || tp.rect.height < 2))
            throw std::invalid_argument("a classic view's chroma planes must be between 2x2 and the input's");
        ImageProcessorParams params;
        params.inputWidth = inW;
        params.inputHeight = inH;
        params.inputStride = inW * bpp;
        params.inputBitsPerPixel = 8 * bpp;
        params.centerX = static_cast<int32_t>(std::lround((config.circle.centerX - offset) / s));
        params.centerY = static_cast<int32_t>(std::lround((config.circle.centerY - offset) / s));
        params.radius = static_cast<int32_t>(std::lround(config.circle.radius / s));
        // A processor here renders one kind of tile. The sizes of the other kind stay 0.
        params.outputWidth = view ? tp.rect.width : 0;
        params.outputHeight = view ? tp.rect.height : 0;
        params.outputStride = view ? tp.rect.width * bpp : 0;
        // The processor may keep its map from frame to frame, as the angles change only when the
        // tile is steered.
        params.cacheOutputMap = view;
        params.outputInterpolation = config.interpolation == Interpolation::kBilinear ? 1 : 0;
        params.panoramaWidth = view ? 0 : tp.rect.width;
        params.panoramaHeight = view ? 0 : tp.rect.height;
        params.panoramaStride = view ? 0 : tp.rect.width * bpp;
        params.cachePanoramaMap = !view;
        params.panoramaInterpolation = params.outputInterpolation;
        tp.processor.reset(new ImageProcessor);
        tp.processor->SetParameters(params);
        // Unwritten pixels (an odd size's last column or row) and pixels
        // without a source get the format's black unless that is the
        // processor's zero bytes and every pixel is written.
        const bool even = !view || (tp.rect.width % 2 == 0 && tp.rect.height % 2 == 0);
        // Two cases need a mask: the format's black is not zero bytes, or a view has an odd side,
        // whose last column or row the processor leaves unwritten. A 641x480 view therefore has
        // one even if its black is zero.
        tp.maskNeeded = !(BlackIsZero(config.format, config.range, p) && even);
        if (tp.maskNeeded) {
            ImageProcessorParams m;
            m = params;
            // The mask has one byte per sample whatever the format, so the strides are the widths
            // and the pixels have 8 bits. Circle and sizes stay those of the picture, so that the
            // mask covers the same pixels.
            m.inputStride = inW;
            m.inputBitsPerPixel = 8;
            m.outputStride = view ? tp.rect.width : 0;
            m.panoramaStride = view ? 0 : tp.rect.width;
            m.outputInterpolation = m.panoramaInterpolation = 0;
            tp.maskProcessor.reset(new ImageProcessor);
            tp.maskProcessor->SetParameters(m);
            tp.mask.assign(static_cast<size_t>(tp.rect.width) * tp.rect.height, 0);
            // One buffer serves the masks of all tiles and planes and grows to the largest plane.
            // Growing may move it, which is harmless because UpdateClassic lends its address anew
            // each time.
            white.resize(std::max(white.size(), static_cast<size_t>(inW) * inH), 255);
        }
    }
}

// Brings a classic tile's processor values and masks up to date.
ClassicPtz Camera::State::ClassicPtzOf(const TileState& t) const {
    if (t.tile.kind != Tile::Kind::kView) return ClassicPtz();
    // Raw processor values take precedence over the view's degrees.
    if (t.tile.raw) return *t.tile.raw;
    Circle circle = config.circle;
    // The processor of the full-size plane was given a rounded radius, so the conversion from
    // degrees must use the same one: 949.6 counts as 950.
    circle.radius = std::lround(circle.radius);
    return ClassicFromDegrees(t.tile.view, circle, config.mount, config.inputWidth, t.tile.width);
}

// Finds the source pixel by rendering rather than by formula: the processor draws a frame of
// coordinates, and the result is a table to look up. The table is made on the first call after the
// tile changed, so the caller must hold renderMutex.
bool Camera::State::ClassicSourcePoint(TileState& t, double u, double v, double* x, double* y) {
    const int64_t col = std::llround(u), row = std::llround(v);
    // The nearest tile pixel answers. Halves round away from zero, so u = -0.5 becomes -1 and is
    // refused, as is u = width - 0.5, which becomes width.
    if (!(col >= 0 && row >= 0 && col < t.tile.width && row < t.tile.height)) return false;
    const bool view = t.tile.kind == Tile::Kind::kView;
    if (!t.pointsValid) {
        const int w = config.inputWidth, h = config.inputHeight;
        if (coordinates.empty()) {
            coordinates.resize(static_cast<size_t>(w) * h);
            // The added 1 keeps 0 free to mean "no source". Pixel (100, 50) is stored as 101 + 51
            // * 65536 = 3342437 and gives back 100 and 50 below. The frame depends on the input
            // size alone, so all tiles share it.
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    coordinates[static_cast<size_t>(j) * w + i] = static_cast<uint32_t>(i + 1) | static_cast<uint32_t>(j + 1) << 16;
        }
        // The processor outlives pointsValid: steering the tile makes the table anew but needs no
        // new processor, since size and circle stay fixed.
        if (!t.pointProcessor) {
            ImageProcessorParams params;
            params.inputWidth = w;
            params.inputHeight = h;
            params.inputStride = 4 * w;
            params.inputBitsPerPixel = 32;
            params.centerX = static_cast<int32_t>(std::lround(config.circle.centerX));
            params.centerY = static_cast<int32_t>(std::lround(config.circle.centerY));
            params.radius = static_cast<int32_t>(std::lround(config.circle.radius));
            params.outputWidth = view ? t.tile.width : 0;
            params.outputHeight = view ? t.tile.height : 0;
            params.outputStride = view ? 4 * t.tile.width : 0;
            params.panoramaWidth = view ? 0 : t.tile.width;
            params.panoramaHeight = view ? 0 : t.tile.height;
            params.panoramaStride = view ? 0 : 4 * t.tile.width;
            t.pointProcessor.reset(new ImageProcessor);
            t.pointProcessor->SetParameters(params);
        }
        ImageProcessor& p = *t.pointProcessor;
        // Pixels the processor leaves unwritten must read as 0, so what an earlier view left is
        // cleared first.
        t.points.assign(static_cast<size_t>(t.tile.width) * t.tile.height, 0);
        uint8_t* out = reinterpret_cast<uint8_t*>(t.points.data());
        Lend(p.GetInputImageDirect(), reinterpret_cast<uint8_t*>(coordinates.data()), w, h, 4 * w, 4);
        if (view) {
            // The values are worked out here and not taken from t.ptz, which UpdateClassic
            // refreshes during the next render and which would be out of date right after SetView.
            const ClassicPtz ptz = ClassicPtzOf(t);
            Lend(p.GetOutputImageDirect(), out, t.tile.width, t.tile.height, 4 * t.tile.width, 4);
            p.SetPanTiltZoom(ptz.pan, ptz.tilt, ptz.zoom);
            p.ProcessImage();
        } else {
            Lend(p.GetOutputPanoramaImageDirect(), out, t.tile.width, t.tile.height, 4 * t.tile.width, 4);
            p.ProcessPanoramaImage();
        }
        Forget(p);
        // Set last, so that an exception during the rendering leaves the table marked as not made.
        t.pointsValid = true;
    }
    const uint32_t point = t.points[static_cast<size_t>(row) * t.tile.width + col];
    // Without a source the outputs are left untouched.
    if (point == 0) return false;
    *x = static_cast<double>(point & 0xFFFF) - 1;
    *y = static_cast<double>(point >> 16) - 1;
    return true;
}

// Render calls this for a dirty tile before PlanClassic, which reads the ptz set here. The masks
// are rendered whole on the caller's thread, and later frames reuse them until the tile is dirty
// again.
void Camera::State::UpdateClassic(TileState& t) {
    t.ptz = ClassicPtzOf(t);
    for (int p = 0; p < info->planes; ++p) {
        TilePlane& tp = t.planes[p];
        if (!tp.maskNeeded) continue;
        ImageProcessor& m = *tp.maskProcessor;
        const int inW = PlaneWidth(config.format, config.inputWidth, p);
        const int inH = PlaneHeight(config.format, config.inputHeight, p);
        // The 0 left in pixels the processor does not fill is what RenderClassicBand takes as the
        // sign to paint black. Without the clearing, an earlier view's shape would remain.
        std::fill(tp.mask.begin(), tp.mask.end(), 0);
        Lend(m.GetInputImageDirect(), white.data(), inW, inH, inW, 1);
        if (t.tile.kind == Tile::Kind::kView) {
            Lend(m.GetOutputImageDirect(), tp.mask.data(), tp.rect.width, tp.rect.height, tp.rect.width, 1);
            m.SetPanTiltZoom(t.ptz.pan, t.ptz.tilt, t.ptz.zoom);
            m.ProcessImage();
        } else {
            Lend(m.GetOutputPanoramaImageDirect(), tp.mask.data(), tp.rect.width, tp.rect.height, tp.rect.width, 1);
            m.ProcessPanoramaImage();
        }
        Forget(m);
    }
}

// Plane 0 gives the answer in pixels of the input frame. It is computed from the geometry and not
// read from the taps, so it takes fractional positions and already follows steering that has not
// been rendered yet.
bool Camera::State::SourcePointOf(const TileState& t, double u, double v, double* x, double* y) const {
    return GeometryOf(t, t.planes[0]).SourcePoint(u, v, x, y);
}

void Camera::State::ChooseMap(TileState& t, TilePlane& p) const {
    // A compact row has no place for sub-taps, so a plane whose geometry may need them takes the
    // full map. Without antialiasing the answer is compact for every plane.
    p.compact = !(antialiased() && MayNeedSubTaps(GeometryOf(t, p), p.rect.height));
    if (p.compact) {
        // Swapping with an empty vector gives the memory back. clear() would keep the capacity,
        // which MapBytes counts.
        std::vector<LensTap>().swap(p.taps);
        for (AntialiasRow& r : p.antialias) {
            // Leftovers of an earlier full map. A maxLevel above 0 would make Render put these
            // bands off and halve levels that no compact row samples.
            r.sub.clear();
            r.maxLevel = 0;
        }
    } else if (p.taps.empty()) {
        p.taps.assign(static_cast<size_t>(p.rect.width) * p.rect.height, LensTap{kNoTap, kNoTap, 0, 0});
    }
}

// Runs on pool threads, several at once for one plane: a band writes its own rows of the map, and
// the thread's index picks a scratch buffer no other running job uses.
void Camera::State::ComputeTaps(TileState& t, TilePlane& p, int rowBegin, int rowEnd, int thread) {
    const TileGeometry g = GeometryOf(t, p);
    if (p.compact)
        ComputeCompactRows(g, rowBegin, rowEnd, p.compactRows.data(), compactPoints[static_cast<size_t>(thread)].data());
    else if (antialiased())
        ComputeTapsAndFootprints(g, rowBegin, rowEnd, p.taps.data(), p.antialias.data(),
                                 antialiasPoints[static_cast<size_t>(thread)].data());
    else
        ComputePlaneTaps(g, rowBegin, rowEnd, p.taps.data());
}

// Collects what the tap functions need to know about one plane. Both bases are built from the size
// of the whole tile, and the flag before them says which one applies. The shift and the origins of
// rect and tile place the plane's pixels within the tile. The values are matched by position, so
// their order must follow TileGeometry's members.
TileGeometry Camera::State::GeometryOf(const TileState& t, const TilePlane& p) const {
    return TileGeometry{lens.get(),
                        config.circle,
                        pose,
                        t.tile.kind == Tile::Kind::kView,
                        ViewBasis(t.tile.view, t.tile.width, t.tile.height),
                        PanoramaBasis(t.tile.panorama, t.tile.width, t.tile.height),
                        p.shift,
                        p.rect.x0,
                        p.rect.y0,
                        t.tile.x,
                        t.tile.y,
                        p.rect.width,
                        PlaneWidth(config.format, config.inputWidth, p.plane),
                        PlaneHeight(config.format, config.inputHeight, p.plane),
                        config.interpolation == Interpolation::kBilinear,
                        ModeOf(config.interpolation)};
}

void Camera::State::Sample(TilePlane& p, int rowBegin, int rowEnd) const {
    SamplePlane(p, p.plane, rowBegin, rowEnd);
    // The two chroma planes of I420 and YV12 share one geometry and its taps.
    if (p.plane == 1 && info->planes == 3) SamplePlane(p, 2, rowBegin, rowEnd);
}

// Draws rows of one output plane with the map in p. The plane is passed separately because it need
// not be p's own: Sample uses plane 1's map for plane 2 as well.
void Camera::State::SamplePlane(const TilePlane& p, int plane, int rowBegin, int rowEnd) const {
    const Plane& in = input->planes[plane];
    const Plane& out = output->planes[plane];
    const int bpp = info->plane[plane].bytesPerPixel;
    const LensPlane source{in.data, in.stride, PlaneWidth(config.format, config.inputWidth, plane),
                           PlaneHeight(config.format, config.inputHeight, plane), bpp};
    const LensPlane* levelsOf = levels[plane];
    const LensKernels& k = SelectedLensKernels();
    const LensMode mode = ModeOf(config.interpolation);
    const LensRowFn fn = mode == LensMode::kBilinear  ? k.bilinear
                         : mode == LensMode::kBicubic ? k.bicubic
                         : mode == LensMode::kLanczos ? k.lanczos
                                                      : k.nearest;
    // Blocks of columns outside, rows inside. A panorama 1920 pixels wide goes in blocks of 512,
    // 512, 512 and 384 columns, a view in a single one.
    for (int c0 = 0; c0 < p.rect.width; c0 += p.sampleColumns) {
        const int n = std::min(p.sampleColumns, p.rect.width - c0);
        for (int row = rowBegin; row < rowEnd; ++row) {
            uint8_t* dst = out.data + (p.rect.y0 + row) * out.stride + static_cast<int64_t>(p.rect.x0 + c0) * bpp;
            if (p.compact) {
                // The row's taps a block at a time, made from its compact row.
                LensTap taps[kCompactBlock];
                const CompactRow& r = p.compactRows[static_cast<size_t>(row)];
                for (int c = 0; c < n; c += kCompactBlock) {
                    const int m = std::min(kCompactBlock, n - c);
                    // Any column can be the start, so blocks of a panorama need no alignment to
                    // kCompactBlock. The taps live on the stack for one call of the kernel and are
                    // not kept.
                    CompactTaps(r, c0 + c, m, mode, source.width, source.height, taps);
                    fn(dst + static_cast<int64_t>(c) * bpp, source, taps, m, p.black);
                }
                continue;
            }
            const LensTap* taps = p.taps.data() + static_cast<size_t>(row) * p.rect.width + c0;
            const AntialiasRow* a = p.antialias.empty() ? nullptr : &p.antialias[static_cast<size_t>(row)];
            // A row without sub-taps goes through the plain kernel on the input plane itself. This
            // is also what lets Render sample such bands before any level is halved.
            if (a && !a->sub.empty()) {
                LensAntialiasRow(fn, dst, levelsOf, taps, a->start.data() + c0, a->level.data() + c0, a->sub.data(), n,
                                 p.black);
            } else {
                fn(dst, source, taps, n, p.black);
            }
        }
    }
}

// Lends the frames to the plane's processor and works out, once per frame, the plan that its bands
// share. It runs on the caller's thread before the pool starts, and FinishClassic must follow to
// take the frames back.
void Camera::State::PlanClassic(TileState& t, TilePlane& p) const {
    const Plane& in = input->planes[p.plane];
    const Plane& out = output->planes[p.plane];
    const int bpp = info->plane[p.plane].bytesPerPixel;
    ImageProcessor& proc = *p.processor;
    Lend(proc.GetInputImageDirect(), in.data, PlaneWidth(config.format, config.inputWidth, p.plane),
         PlaneHeight(config.format, config.inputHeight, p.plane), in.stride, bpp);
    // The tile's first pixel in the output plane. The processor then sees the tile as an image of
    // its own, whose stride steps over the neighbouring tiles.
    uint8_t* origin = out.data + p.rect.y0 * out.stride + static_cast<int64_t>(p.rect.x0) * bpp;
    if (t.tile.kind == Tile::Kind::kView) {
        Lend(proc.GetOutputImageDirect(), origin, p.rect.width, p.rect.height, out.stride, bpp);
        proc.SetPanTiltZoom(t.ptz.pan, t.ptz.tilt, t.ptz.zoom);
        p.viewPlan = processor::PlanView(ProcessorAccess::Input(proc), ProcessorAccess::View(proc),
                                         ProcessorAccess::Parameters(proc),
                                         processor::ViewAngles{t.ptz.pan, t.ptz.tilt, t.ptz.zoom},
                                         ProcessorAccess::Cache(proc));
        // Copied out of the plan so that RenderClassicBand and FinishClassic can test one field
        // for both kinds of tile. With nothing, a band has no rows to render and just paints its
        // mask.
        p.path = p.viewPlan.path;
    } else {
        Lend(proc.GetOutputPanoramaImageDirect(), origin, p.rect.width, p.rect.height, out.stride, bpp);
        p.panoramaPlan = processor::PlanPanorama(ProcessorAccess::Input(proc), ProcessorAccess::Panorama(proc),
                                                 ProcessorAccess::Parameters(proc), ProcessorAccess::Cache(proc));
        p.path = p.panoramaPlan.path;
    }
}

void Camera::State::RenderClassicBand(TileState& t, TilePlane& p, int rowBegin, int rowEnd,
                                      processor::SampleScratch& scratch) const {
    if (p.path != processor::RenderPath::nothing) {
        // The processor renders 2 x (height / 2) rows of a view; an odd
        // last row is left to the mask's black.
        const bool view = t.tile.kind == Tile::Kind::kView;
        const int rendered = view ? p.viewPlan.rows : p.panoramaPlan.rows;
        // The bands were cut from the tile's full height, so the last one can reach past the
        // rendered rows. In a view 481 rows high the processor renders 480, and row 480 is left to
        // the mask.
        const int end = std::min(rowEnd, rendered);
        if (end > rowBegin) {
            if (view) processor::RenderViewBand(p.viewPlan, rowBegin, end - rowBegin, scratch);
            else processor::RenderPanoramaBand(p.panoramaPlan, rowBegin, end - rowBegin, scratch);
        }
    }
    // The mask comes after the rendering of the same rows, because its black has to replace what
    // the processor left there.
    if (!p.maskNeeded) return;
    const Plane& out = output->planes[p.plane];
    const int bpp = info->plane[p.plane].bytesPerPixel;
    uint8_t* origin = out.data + p.rect.y0 * out.stride + static_cast<int64_t>(p.rect.x0) * bpp;
    for (int row = rowBegin; row < rowEnd; ++row) {
        const uint8_t* m = p.mask.data() + static_cast<size_t>(row) * p.rect.width;
        uint8_t* dst = origin + row * out.stride;
        for (int col = 0; col < p.rect.width; ++col) {
            // Copies a whole pixel of the plane, so with interleaved chroma both components are
            // set together.
            if (m[col] == 0) std::memcpy(dst + static_cast<int64_t>(col) * bpp, p.black, bpp);
        }
    }
}

// Closes the plans and takes the frames back from the processors. After a failure the caller
// passes false: the bands may be incomplete, so the plans are dropped without being finished.
void Camera::State::FinishClassic(bool rendered) {
    for (TileState& t : tiles) {
        for (int p = 0; p < info->planes; ++p) {
            TilePlane& tp = t.planes[p];
            if (!tp.processor) continue;
            if (rendered && tp.path != processor::RenderPath::nothing) {
                if (t.tile.kind == Tile::Kind::kView) processor::FinishView(tp.viewPlan);
                else processor::FinishPanorama(tp.panoramaPlan);
            }
            // The plan refers to frames that belong to the caller again, so it must not be used
            // past this point.
            tp.path = processor::RenderPath::nothing;
            Forget(*tp.processor);
        }
    }
}

// The levels above an input plane, in one buffer (a third of the plane's
// bytes at most), made the first time a tile samples them: cameras whose
// tiles never shrink the frame keep none, and renders after that allocate
// nothing.
void Camera::State::SetUpPyramid(int p) {
    const int bpp = info->plane[p].bytesPerPixel;
    const int32_t w = PlaneWidth(config.format, config.inputWidth, p);
    const int32_t h = PlaneHeight(config.format, config.inputHeight, p);
    // Level 0 is the input frame's plane, whose memory each render sets.
    levels[p][0] = LensPlane{levels[p][0].data, levels[p][0].stride, w, h, bpp};
    // The constructor calls this with needsLevels false to record the size of level 0. Render
    // calls it again, with the flag set, the first time a tile needs halved levels.
    if (!needsLevels[p]) return;
    size_t bytes = 0;
    for (int l = 1; l <= kMaxPyramidLevel; ++l) bytes += static_cast<size_t>(LevelSide(w, l)) * LevelSide(h, l) * bpp;
    // The total is summed before the buffer is allocated because the levels keep pointers into it:
    // growing it level by level would move the ones already placed.
    pyramid[p].assign(bytes, 0);
    size_t offset = 0;
    for (int l = 1; l <= kMaxPyramidLevel; ++l) {
        const int32_t lw = LevelSide(w, l), lh = LevelSide(h, l);
        levels[p][l] = LensPlane{pyramid[p].data() + offset, static_cast<int64_t>(lw) * bpp, lw, lh, bpp};
        offset += static_cast<size_t>(lw) * lh * bpp;
    }
}

// Cuts one level into jobs. A level is read from the whole of the one below, so Render has to
// finish a level before it queues the next.
void Camera::State::AddPyramidJobs(int input, int level) {
    const LensPlane& out = levels[input][level];
    const int rows = BandRows(out.width);
    for (int r = 0; r < out.height; r += rows) {
        Job j{Job::kHalve, nullptr, nullptr, r, std::min(out.height, r + rows)};
        j.level = level;
        j.input = input;
        jobs.push_back(j);
    }
}

void Camera::State::CheckFrame(const Frame& f, int width, int height, const char* what) const {
    const std::string name(what);
    if (f.format != config.format)
        throw FrameError("the " + name + " frame is " + Name(f.format) + ", the camera was configured for " +
                         Name(config.format));
    if (f.width != width || f.height != height)
        throw FrameError("the " + name + " frame is " + SizeText(f.width, f.height) + ", the camera expects " +
                         SizeText(width, height));
    for (int p = 0; p < info->planes; ++p) {
        // The bytes a row uses, which the stride must be able to hold. It is made in 64 bits, as
        // the width times the bytes per pixel comes from caller sizes.
        const int64_t row = static_cast<int64_t>(PlaneWidth(config.format, width, p)) * info->plane[p].bytesPerPixel;
        const int64_t rows = PlaneHeight(config.format, height, p);
        const std::string fault = PlaneFault(f.planes[p], row, rows);
        if (!fault.empty()) throw FrameError("plane " + std::to_string(p) + " of the " + name + " frame " + fault);
        // The processor's records keep 32-bit strides.
        if (classic() && f.planes[p].stride > INT32_MAX)
            throw FrameError("plane " + std::to_string(p) + " of the " + name + " frame has a stride of " +
                             std::to_string(f.planes[p].stride) + " bytes, more than the classic lens's limit of " +
                             std::to_string(INT32_MAX));
    }
}

namespace {

// Byte addresses with the end exclusive, so two planes that lie directly behind one another do not
// count as overlapping.
struct Span {
    uintptr_t begin, end;
};

// For frames CheckFrame accepted: their spans were computed checked there.
Span SpanOf(const Frame& f, const FormatInfo& info, int p) {
    const int64_t rows = PlaneHeight(f.format, f.height, p);
    const int64_t row = static_cast<int64_t>(PlaneWidth(f.format, f.width, p)) * info.plane[p].bytesPerPixel;
    const uintptr_t b = reinterpret_cast<uintptr_t>(f.planes[p].data);
    // The last row counts with its used bytes and not its stride: 1080 rows of 1920 bytes at a
    // stride of 2048 span 2048 * 1079 + 1920 = 2211712 bytes. The padding between rows is inside
    // the span, so a plane placed in another's padding counts as overlapping.
    return {b, b + static_cast<uintptr_t>(f.planes[p].stride * (rows - 1) + row)};
}

}  // namespace

// Builds the state in the order its parts depend on one another and allocates the job lists and
// scratch buffers up front, so that an ordinary frame finds them ready. An error in the
// configuration is thrown from here.
Camera::Camera(const CameraConfig& config) : state_(new State) {
    State& s = *state_;
    s.config = config;
    s.Validate();
    s.tiles.resize(s.config.tiles.size());
    for (size_t i = 0; i < s.tiles.size(); ++i) {
        s.tiles[i].tile = s.config.tiles[i];
        s.SetUpTile(s.tiles[i]);
    }
    s.pool.reset(new ThreadPool(s.config.threads));
    // Jobs receive the index of the thread they run on, so one entry per pool thread is enough for
    // them to work without locks.
    if (s.classic()) s.scratch.resize(static_cast<size_t>(s.pool->threads()));
    if (s.antialiased()) {
        // Each pool thread's rows of points for the footprints of the largest
        // band of any tile plane, set up once.
        size_t floats = 0;
        for (const TileState& t : s.tiles)
            for (int p = 0; p < s.info->planes; ++p) {
                // The scratch must hold a band as AddBands cuts it, and BandRows depends on the
                // width. A narrow plane has taller bands, so the largest need is searched over all
                // planes and not taken from the widest.
                const int width = std::max(1, t.planes[p].rect.width);
                floats = std::max(floats, AntialiasScratchFloats(width, BandRows(width)));
            }
        s.antialiasPoints.assign(static_cast<size_t>(s.pool->threads()), std::vector<float>(floats));
        for (int p = 0; p < s.info->planes; ++p) s.SetUpPyramid(p);
    }
    if (s.compactMaps()) {
        size_t floats = 0;
        for (const TileState& t : s.tiles)
            for (int p = 0; p < s.info->planes; ++p)
                floats = std::max(floats, CompactScratchFloats(std::max(1, t.planes[p].rect.width)));
        s.compactPoints.assign(static_cast<size_t>(s.pool->threads()), std::vector<float>(floats));
    }
    size_t maxJobs = 0;
    for (const TileState& t : s.tiles) {
        // A band has at least one row, so the height is an upper bound for the bands of a plane.
        // The lists reserved from it do not have to grow for the tiles' jobs, and sampled has an
        // entry for each of them.
        for (int p = 0; p < s.info->planes; ++p) maxJobs += 2 + t.planes[p].rect.height;
    }
    if (s.antialiased()) {
        for (int p = 0; p < s.info->planes; ++p)
            for (int l = 1; l <= kMaxPyramidLevel; ++l) maxJobs += 1 + static_cast<size_t>(s.levels[p][l].height);
    }
    s.jobs.reserve(maxJobs);
    if (s.antialiased()) {
        s.sampled.assign(maxJobs, 0);
        s.later.reserve(maxJobs);
    }
}

Camera::~Camera() = default;

// A reference into the live state: later steering shows through it.
const CameraConfig& Camera::config() const { return state_->config; }
size_t Camera::tileCount() const { return state_->tiles.size(); }
int Camera::threads() const { return state_->config.threads; }

// Counts the lens tiles' maps by the capacity their vectors hold, not by the part in use. Masks,
// pyramid levels and what the processors cache are left out, so a classic camera reports 0.
size_t Camera::MapBytes() const {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.renderMutex);
    size_t bytes = 0;
    for (const TileState& t : s.tiles) {
        for (const TilePlane& p : t.planes) {
            bytes += p.taps.capacity() * sizeof(LensTap);
            for (const CompactRow& r : p.compactRows)
                bytes += r.nodes.capacity() * sizeof(int32_t) + r.bends.capacity() * sizeof(int16_t) +
                         r.kept.capacity() * sizeof(uint16_t) + r.taps.capacity() * sizeof(LensTap);
            for (const AntialiasRow& r : p.antialias)
                bytes += r.start.capacity() * sizeof(uint32_t) + r.level.capacity() + r.sub.capacity() * sizeof(LensTap);
        }
    }
    return bytes;
}


namespace {
void CheckIndex(size_t tile, size_t count) {
    if (tile >= count)
        throw std::invalid_argument("no tile " + std::to_string(tile) + " (the layout has " + std::to_string(count) + ")");
}
}  // namespace

void Camera::State::SetView(size_t tile, const ViewAngles& view) {
    CheckIndex(tile, tiles.size());
    CheckView(view);
    TileState& t = tiles[tile];
    if (t.tile.kind != Tile::Kind::kView) throw std::invalid_argument("tile " + std::to_string(tile) + " is not a view");
    // An unchanged view returns before the tile is marked, so steering to the same angles for
    // every frame costs no recomputing. The comparison is exact, and the smallest change counts.
    if (t.tile.view.pan == view.pan && t.tile.view.tilt == view.tilt && t.tile.view.fov == view.fov) return;
    t.tile.view = view;
    config.tiles[tile].view = view;
    t.dirty = true;
    t.pointsValid = false;
}

void Camera::State::SetPanorama(size_t tile, const PanoramaRange& panorama) {
    CheckIndex(tile, tiles.size());
    CheckPanorama(panorama);
    TileState& t = tiles[tile];
    if (t.tile.kind != Tile::Kind::kPanorama)
        throw std::invalid_argument("tile " + std::to_string(tile) + " is not a panorama");
    const PanoramaRange& o = t.tile.panorama;
    // As in SetView, equal values leave the map alone. On a change pointsValid is not touched:
    // that table belongs to the classic lens, whose panorama is rendered from the circle and the
    // tile's size and does not read this range.
    if (o.start == panorama.start && o.span == panorama.span && o.low == panorama.low && o.high == panorama.high &&
        o.projection == panorama.projection)
        return;
    t.tile.panorama = panorama;
    config.tiles[tile].panorama = panorama;
    t.dirty = true;
}

// An empty value takes the raw setting away, and a classic view goes back to its angles in
// degrees. The kind of the tile is not checked: a panorama stores the value, but ClassicPtzOf
// ignores it.
void Camera::State::SetClassicPtz(size_t tile, const std::optional<ClassicPtz>& raw) {
    CheckIndex(tile, tiles.size());
    if (raw) {
        CheckFinite(raw->pan, "the raw pan");
        CheckFinite(raw->tilt, "the raw tilt");
        CheckFinite(raw->zoom, "the raw zoom");
    }
    TileState& t = tiles[tile];
    const std::optional<ClassicPtz>& o = t.tile.raw;
    // Equal means both empty or both set to the same three numbers. The has_value comparison comes
    // first, so o is read only when it holds a value.
    if (o.has_value() == raw.has_value() &&
        (!raw || (o->pan == raw->pan && o->tilt == raw->tilt && o->zoom == raw->zoom)))
        return;
    t.tile.raw = raw;
    config.tiles[tile].raw = raw;
    t.dirty = true;
    t.pointsValid = false;
}

void Camera::SetView(size_t tile, const ViewAngles& view) {
    std::lock_guard<std::mutex> lock(state_->renderMutex);
    state_->SetView(tile, view);
}

void Camera::SetPanorama(size_t tile, const PanoramaRange& panorama) {
    std::lock_guard<std::mutex> lock(state_->renderMutex);
    state_->SetPanorama(tile, panorama);
}

void Camera::SetClassicPtz(size_t tile, const std::optional<ClassicPtz>& raw) {
    std::lock_guard<std::mutex> lock(state_->renderMutex);
    state_->SetClassicPtz(tile, raw);
}

void Camera::State::SetOrientation(const Orientation& orientation) {
    const Orientation& o = config.orientation;
    if (o.yaw == orientation.yaw && o.pitch == orientation.pitch && o.roll == orientation.roll) return;
    // The new pose is built and tested before anything is stored, so a refusal leaves the camera
    // as it was.
    const Pose turned(config.mount, orientation);
    if (classic() && turned.turned())
        throw std::invalid_argument("the classic lens has the processor's ideal pose: it takes no orientation");
    config.orientation = orientation;
    pose = turned;
    // The pose enters the geometry of all tiles, so one change of orientation recomputes every map
    // in the next render.
    for (TileState& t : tiles) {
        t.dirty = true;
        t.pointsValid = false;
    }
}

void Camera::SetOrientation(const Orientation& orientation) {
    std::lock_guard<std::mutex> lock(state_->renderMutex);
    state_->SetOrientation(orientation);
}

// Takes the orientation and the tiles' angles and ranges from a description and applies them under
// one lock, so that no render sees half of them. Positions and sizes are not taken over: the tiles
// keep the rectangles they were built with, and just their number and kinds have to match.
void Camera::Steer(const CameraDescription& description) {
    CheckDescription(description);
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.renderMutex);
    const std::vector<Tile> tiles = ResolveTiles(description, {s.config.outputWidth, s.config.outputHeight});
    if (tiles.size() != s.tiles.size())
        throw std::invalid_argument("the description has " + std::to_string(tiles.size()) + " tiles, the camera " +
                                    std::to_string(s.tiles.size()));
    // Every value is checked before the first tile changes.
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i].kind != s.tiles[i].tile.kind)
            throw std::invalid_argument("tile " + std::to_string(i) + " of the description is of another kind");
        if (tiles[i].kind == Tile::Kind::kView) CheckView(tiles[i].view);
        else CheckPanorama(tiles[i].panorama);
    }
    // Comes before the tiles because it can still throw, when the classic lens is given a turned
    // pose. At that point no tile has changed.
    s.SetOrientation(description.orientation);  // checked by CheckDescription
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i].kind == Tile::Kind::kView) s.SetView(i, tiles[i].view);
        else s.SetPanorama(i, tiles[i].panorama);
        // A description without raw values clears raw values set earlier.
        if (s.classic()) s.SetClassicPtz(i, tiles[i].raw);
    }
}

// Renders one frame in up to three stages. The caller's thread checks the frames and queues the
// jobs, the pool computes changed maps and samples what it can, and antialiased cameras then halve
// the levels they need and sample the remaining bands. It returns when the last job is done, and
// other calls on the camera wait for it on the lock.
void Camera::Render(const Frame& input, const Frame& output) {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.renderMutex);
    s.CheckFrame(input, s.config.inputWidth, s.config.inputHeight, "input");
    s.CheckFrame(output, s.config.outputWidth, s.config.outputHeight, "output");
    for (int p = 0; p < s.info->planes; ++p) {
        const Span o = SpanOf(output, *s.info, p);
        for (int q = 0; q < s.info->planes; ++q) {
            const Span i = SpanOf(input, *s.info, q);
            // Jobs read the input while others write the output, in no fixed order, so rendering
            // in place would mix new pixels into the source. The output planes are also compared
            // with one another, each pair once through q < p.
            if (o.begin < i.end && i.begin < o.end)
                throw FrameError("output plane " + std::to_string(p) + " overlaps input plane " + std::to_string(q));
            if (q < p) {
                const Span o2 = SpanOf(output, *s.info, q);
                if (o.begin < o2.end && o2.begin < o.end)
                    throw FrameError("output planes " + std::to_string(q) + " and " + std::to_string(p) + " overlap");
            }
        }
    }
    // The jobs find the frames through these pointers, which are reset on both ways out, since the
    // frames belong to the caller.
    s.input = &input;
    s.output = &output;
    s.jobs.clear();
    // Compact maps: each plane computed now takes the compact or the full
    // map, before any tile is marked as computed.
    if (s.compactMaps())
        for (TileState& t : s.tiles)
            if (t.dirty)
                for (int p = 0; p < std::min(s.info->planes, 2); ++p) s.ChooseMap(t, t.planes[p]);
    for (TileState& t : s.tiles) {
        // Remembered before dirty is cleared further down. The count goes up here, once per render
        // that recomputes the tile, however many bands that takes.
        const bool compute = t.dirty;
        t.computing = compute;
        if (compute) ++t.computes;
        if (s.classic()) {
            // Has to come before PlanClassic, which takes the pan, tilt and zoom that this stores.
            if (compute) s.UpdateClassic(t);
            t.dirty = false;
            for (int p = 0; p < s.info->planes; ++p) {
                TilePlane& tp = t.planes[p];
                s.PlanClassic(t, tp);
                AddBands(s.jobs, Job::kClassic, t, tp);
            }
            continue;
        }
        t.dirty = false;
        // Plane 1's jobs sample plane 2 of three-plane formats too.
        const int planes = std::min(s.info->planes, 2);
        for (int p = 0; p < planes; ++p) {
            // Antialiased tiles kept from before sample once the levels they
            // need are made.
            if (compute) AddBands(s.jobs, Job::kCompute, t, t.planes[p]);
            else if (!s.antialiased()) AddBands(s.jobs, Job::kSample, t, t.planes[p]);
        }
    }
    // One function serves every run below: it looks its job up in s.jobs by index, so the list may
    // be refilled between runs but must not change during one.
    std::function<void(size_t, int)> run = [&s](size_t i, int thread) {
        const Job& j = s.jobs[i];
        switch (j.kind) {
            case Job::kCompute: {
                // The job has now made the taps of its own rows, so it can go on to sample them
                // without waiting for other bands.
                s.ComputeTaps(*j.tile, *j.plane, j.rowBegin, j.rowEnd, thread);
                // An antialiased band samples at once unless its rows need
                // halved levels, which are made once every band is computed.
                bool now = true;
                if (s.antialiased()) {
                    for (int r = j.rowBegin; r < j.rowEnd && now; ++r)
                        now = j.plane->antialias[static_cast<size_t>(r)].maxLevel == 0;
                    // Each job writes the byte at its own index. Separate bytes can be written by
                    // several threads at once, which the packed bits of a vector<bool> would not
                    // allow.
                    s.sampled[i] = now;
                }
                if (now) s.Sample(*j.plane, j.rowBegin, j.rowEnd);
                break;
            }
            case Job::kSample:
                s.Sample(*j.plane, j.rowBegin, j.rowEnd);
                break;
            case Job::kClassic:
                s.RenderClassicBand(*j.tile, *j.plane, j.rowBegin, j.rowEnd, s.scratch[static_cast<size_t>(thread)]);
                break;
            case Job::kHalve:
                // Reads the level below, which an earlier run has completed, and writes this job's
                // rows of its own level.
                HalvePlaneRows(s.levels[j.input][j.level - 1], s.levels[j.input][j.level], j.rowBegin, j.rowEnd);
                break;
        }
    };
    if (s.antialiased()) {
        for (int p = 0; p < s.info->planes; ++p) {
            // Level 0 is this frame's own plane. Its address can change with each frame, whereas
            // the halved levels stay in the camera's buffer.
            s.levels[p][0].data = input.planes[p].data;
            s.levels[p][0].stride = input.planes[p].stride;
        }
    }
    try {
        s.pool->Run(s.jobs.size(), run);
        if (s.antialiased()) {
            // The levels the tiles' rows sample (anew for the tiles computed
            // now), then the sampling.
            int needed[3] = {0, 0, 0};
            for (TileState& t : s.tiles) {
                for (int p = 0; p < std::min(s.info->planes, 2); ++p) {
                    TilePlane& tp = t.planes[p];
                    // Maps computed now have their highest level looked up anew. Tiles kept from
                    // before still have the right maxLevel and go straight into the maximum below.
                    if (t.computing && !tp.antialias.empty()) {
                        int most = 0;
                        for (const AntialiasRow& r : tp.antialias) most = std::max(most, r.maxLevel);
                        tp.maxLevel = most;
                    }
                    needed[p] = std::max(needed[p], tp.maxLevel);
                }
            }
            // Plane 2 is sampled with plane 1's taps, so it needs the same levels of its own
            // pixels.
            if (s.info->planes == 3) needed[2] = needed[1];
            for (int p = 0; p < s.info->planes; ++p) {
                if (needed[p] > 0 && !s.needsLevels[p]) {
                    s.needsLevels[p] = true;
                    s.SetUpPyramid(p);
                }
            }
            // The bands still to sample: those of tiles kept from before, and
            // computed ones that need halved levels.
            s.later.clear();
            for (size_t i = 0; i < s.jobs.size(); ++i) {
                // With antialiasing the first run held kCompute jobs alone, and each of them set
                // its entry, so none is left over from an earlier frame.
                if (s.sampled[i]) continue;
                Job j = s.jobs[i];
                // The rows stay the same, but their taps exist now, so the job must not compute
                // them a second time.
                j.kind = Job::kSample;
                s.later.push_back(j);
            }
            for (TileState& t : s.tiles) {
                if (t.computing) continue;
                for (int p = 0; p < std::min(s.info->planes, 2); ++p) AddBands(s.later, Job::kSample, t, t.planes[p]);
            }
            // One run per level, as each is halved from the one before. If plane 0 needs level 2
            // and plane 1 level 1, the first run halves both planes, the second plane 0 alone, and
            // the third round finds no jobs and ends the loop.
            for (int l = 1; l <= kMaxPyramidLevel; ++l) {
                s.jobs.clear();
                for (int p = 0; p < s.info->planes; ++p)
                    if (needed[p] >= l) s.AddPyramidJobs(p, l);
                if (s.jobs.empty()) break;
                s.pool->Run(s.jobs.size(), run);
            }
            // The remaining bands go back into the list that run reads. Assigning copies them into
            // the memory reserved earlier instead of replacing it.
            s.jobs.assign(s.later.begin(), s.later.end());
            s.pool->Run(s.jobs.size(), run);
        }
    } catch (...) {
        // Some bands may have been computed and others not, while dirty is already cleared.
        // Marking all tiles makes the next render start from complete maps, and the output of this
        // one is left partly written.
        for (TileState& t : s.tiles) t.dirty = true;
        if (s.classic()) s.FinishClassic(false);
        s.input = s.output = nullptr;
        throw;
    }
    if (s.classic()) s.FinishClassic(true);
    s.input = s.output = nullptr;
}

bool Camera::SourcePoint(size_t tile, double u, double v, double* x, double* y) const {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.renderMutex);
    CheckIndex(tile, s.tiles.size());
    // The classic answer comes from the table of rendered coordinates and is a whole pixel. The
    // lens models compute it and can return fractions.
    if (s.classic()) return s.ClassicSourcePoint(s.tiles[tile], u, v, x, y);
    return s.SourcePointOf(s.tiles[tile], u, v, x, y);
}

// Fills two arrays of tile width times height floats, row after row, which the caller provides.
// NaN in both marks a pixel without a source in the frame.
void Camera::SourceMap(size_t tile, float* x, float* y) const {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.renderMutex);
    CheckIndex(tile, s.tiles.size());
    TileState& t = s.tiles[tile];
    const double w = s.config.inputWidth, h = s.config.inputHeight;
    const float none = std::numeric_limits<float>::quiet_NaN();
    for (int v = 0; v < t.tile.height; ++v) {
        for (int u = 0; u < t.tile.width; ++u) {
            const size_t i = static_cast<size_t>(v) * t.tile.width + u;
            double px = 0, py = 0;
            const bool hit = s.classic() ? s.ClassicSourcePoint(t, u, v, &px, &py) : s.SourcePointOf(t, u, v, &px, &py);
            // A source point belongs to the frame if it falls within the area of a pixel, which
            // reaches half a pixel beyond the outer centres. The clamping then moves it onto a
            // centre: in a frame 640 pixels wide -0.3 becomes 0 and 639.4 becomes 639.
            if (hit && px >= -0.5 && px < w - 0.5 && py >= -0.5 && py < h - 0.5) {
                x[i] = static_cast<float>(std::min(std::max(px, 0.0), w - 1));
                y[i] = static_cast<float>(std::min(std::max(py, 0.0), h - 1));
            } else {
                x[i] = y[i] = none;
            }
        }
    }
}

bool Camera::PixelDirection(size_t tile, double u, double v, Direction* direction, double* x, double* y) const {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.renderMutex);
    CheckIndex(tile, s.tiles.size());
    TileState& t = s.tiles[tile];
    double px = 0, py = 0;
    if (s.classic()) {
        // The processor's own geometry: the source pixel it takes, seen
        // through its orthographic model.
        const FisheyeModel model(s.config.lens, s.config.circle, s.config.mount, s.config.orientation);
        // Either step can fail: the tile pixel may have no source, or the source pixel no
        // direction in the model.
        if (!s.ClassicSourcePoint(t, u, v, &px, &py) || !model.Unproject(px, py, direction)) return false;
    } else {
        Vec3 ray;
        if (t.tile.kind == Tile::Kind::kView) {
            ray = ViewBasis(t.tile.view, t.tile.width, t.tile.height).Ray(u, v);
        } else {
            ray = PanoramaBasis(t.tile.panorama, t.tile.width, t.tile.height).Ray(u, v);
        }
        // The direction is stored with length 1 before the projection is tried, so for lens tiles
        // it is filled in even where the lens does not reach it and the result is false.
        const double length = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
        *direction = {ray.x / length, ray.y / length, ray.z / length};
        // Projected with the lens function and pose the tiles' maps use,
        // kept by the camera (a FisheyeModel would make both anew per call).
        if (!ProjectCamera(*s.lens, s.config.circle, s.pose.ToCamera({direction->east, direction->north, direction->up}),
                           &px, &py))
            return false;
    }
    // Either pointer may be null when the caller wants the direction alone.
    if (x) *x = px;
    if (y) *y = py;
    return true;
}

// The reverse of PixelDirection for lens tiles: it projects a direction into the tile and accepts
// it if it lands on a pixel's area. The length of the direction does not matter, since both
// branches work with ratios. The classic lens has no such answer and returns false, and u and v
// are written only on success.
bool Camera::TilePoint(size_t tile, const Direction& direction, double* u, double* v) const {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.renderMutex);
    CheckIndex(tile, s.tiles.size());
    const Tile& t = s.tiles[tile].tile;
    if (s.classic() || !std::isfinite(direction.east) || !std::isfinite(direction.north) ||
        !std::isfinite(direction.up))
        return false;
    double pu = 0, pv = 0;
    if (t.kind == Tile::Kind::kView) {
        const ViewBasis b(t.view, t.width, t.height);
        const Vec3 d{direction.east, direction.north, direction.up};
        const double along = d.x * b.forward.x + d.y * b.forward.y + d.z * b.forward.z;
        // At 0 or below, the direction lies beside or behind the view. Dividing by it would mirror
        // points from behind into the picture.
        if (!(along > 0)) return false;
        const double a = (d.x * b.right.x + d.y * b.right.y + d.z * b.right.z) / along;
        const double c = (d.x * b.up.x + d.y * b.up.y + d.z * b.up.z) / along;
        // The quotients are tangents from the view's axis, and focal turns them into pixels: with
        // cu = 319.5 and focal = 320, a = 0.5 gives 479.5. Rows count downward, so the upward part
        // is subtracted.
        pu = b.cu + a * b.focal;
        pv = b.cv - c * b.focal;
    } else {
        const double horizontal = std::hypot(direction.east, direction.north);
        if (!(horizontal > 0)) return false;  // straight up or down: no azimuth
        const PanoramaBasis b(t.panorama, t.width, t.height);
        // The azimuth counts from north towards east. fmod keeps the sign of its first operand, so
        // the offset can be negative and is moved into one turn below. In degrees, a start of 170
        // and an azimuth of -170 give -340, then 20 to the right of the start.
        double offset = std::fmod(std::atan2(direction.east, direction.north) - b.start, 2 * kPi);
        if (offset < 0) offset += 2 * kPi;
        const double e = std::atan2(direction.up, horizontal);
        // Rows are evenly spaced in elevation for the equirectangular projection and in its
        // tangent otherwise. It must match the unit of high and rowStep.
        const double rows = t.panorama.projection == Projection::kEquirectangular ? e : std::tan(e);
        // Dividing by the step counts from the tile's left edge, and half a pixel less counts from
        // the first pixel's centre: an offset of half a step gives 0.
        pu = offset / b.step - 0.5;
        pv = (b.high - rows) / b.rowStep - 0.5;
    }
    // Also ends directions outside a panorama's span, since their offset exceeds the tile's width.
    // Negating the whole test makes NaN fail as well.
    if (!(pu >= -0.5 && pu < t.width - 0.5 && pv >= -0.5 && pv < t.height - 0.5)) return false;
    *u = pu;
    *v = pv;
    return true;
}

// The number of renders that computed this tile's map anew: 1 after the first, and unchanged by
// frames or by steering to equal values.
uint64_t Camera::ComputeCount(size_t tile) const {
    std::lock_guard<std::mutex> lock(state_->renderMutex);
    CheckIndex(tile, state_->tiles.size());
    return state_->tiles[tile].computes;
}

}  // namespace hemiview
