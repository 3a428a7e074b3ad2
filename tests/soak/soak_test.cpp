// Soak: many processors at once, each with its worker, driven by several host
// threads for a bounded time, within the callback contract:
//
// - Owned lanes: one host thread drives the processor. It changes the view and
//   the frame, and replaces the callback, only while no request is pending or
//   being served; from that quiet state it notifies one kind, and the
//   callbacks notify again from inside, several times and both kinds (served
//   after they return, merged while pending). Every request is accounted for:
//   the callbacks that arrive must match the requests, one for one.
// - Shared lanes: any host thread notifies at any time; the callbacks change
//   the view and the frame from inside. Every notification must be followed
//   by a callback of its kind.
// - Every host thread also calls SetParameters on any lane between renders,
//   which the processor lock orders against the worker.
// - Every callback checks its processor, record and flag, copies the result
//   out into host records and compares it with a synchronous render of the
//   same frame and view on a reference processor, and checks that the
//   configuration and its record did not change under it.
// - Lanes are torn down with requests pending and rebuilt: destruction must
//   serve them first.
//
// Run under ASan/LSan (scripts/test-soak.sh) this also shows no stray access
// and no leak. Every wait is bounded; a hang ends the program with a message.
// The duration is HEMIVIEW_SOAK_SECONDS (compiled in, or from the environment).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "hemiview.h"
#include "support/frames.h"

#ifndef HEMIVIEW_SOAK_SECONDS
#define HEMIVIEW_SOAK_SECONDS 2
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded CI machine running the soak under a sanitizer is slow,
// but a lost wake-up never comes at all.
constexpr auto kWaitLimit = std::chrono::seconds(60);

constexpr int kOwnedLanes = 6;
constexpr int kSharedLanes = 4;
constexpr int kSharedNotifiers = 2;  // host threads besides the owners
constexpr int kFrames = 3;

[[noreturn]] void Hang(const std::string& what) {
    std::fprintf(stderr, "soak: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Failures seen on any thread, reported by the test body on the main thread.
class Failures {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (list_.size() < 20) list_.push_back(what);
        ++count_;
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& s : list_) text += s + "\n";
        return text;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> list_;
    int count_ = 0;
};

Failures failures;

struct Counts {
    std::atomic<uint64_t> processors{0}, setParameters{0}, setParametersDuringCallback{0}, notifications{0},
        viewCallbacks{0}, panoramaCallbacks{0}, viewChanges{0}, frameChanges{0}, callbackChanges{0},
        drainedRequests{0}, synchronousLives{0};
};

Counts counts;

// The two configurations every lane switches between. The input stays the
// same and is not reallocated, so the frame last handed in survives every
// SetParameters; the outputs are reallocated each time and fully rendered
// (even view sizes, no padding), so every byte compared is defined.
// The record has an assignment operator but no copy constructor of its own:
// it is filled in place, never returned by value.
void Configure(ImageProcessorParams& p, int which) {
    p.inputWidth = 96;
    p.inputHeight = 72;
    p.inputStride = 96 * 3;
    p.inputBitsPerPixel = 24;
    p.centerX = 48;
    p.centerY = 36;
    p.radius = 36;
    p.allocateInput = false;
    p.allocateOutput = true;
    p.allocatePanorama = true;
    if (which == 0) {
        p.outputWidth = 48;
        p.outputHeight = 36;
        p.cacheOutputMap = true;
        p.outputInterpolation = 1;
        p.panoramaWidth = 60;
        p.panoramaHeight = 12;
        p.cachePanoramaMap = true;
        p.panoramaInterpolation = 0;
    } else {
        p.outputWidth = 32;
        p.outputHeight = 24;
        p.cacheOutputMap = false;
        p.outputInterpolation = 0;
        p.panoramaWidth = 40;
        p.panoramaHeight = 8;
        p.cachePanoramaMap = false;
        p.panoramaInterpolation = 1;
    }
    p.outputStride = p.outputWidth * 3;
    p.panoramaStride = p.panoramaWidth * 3;
}

const ImageProcessorParams& Configuration(int which) {
    static const struct Both {
        ImageProcessorParams records[2];
        Both() {
            Configure(records[0], 0);
            Configure(records[1], 1);
        }
    } both;
    return both.records[which];
}

bool SameParameters(const ImageProcessorParams& a, const ImageProcessorParams& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

struct ViewValues {
    double pan, tilt, zoom;
};

ViewValues RandomView(std::mt19937& rng) {
    std::uniform_real_distribution<double> pan(-180.0, 360.0), tilt(0.0, 90.0), zoom(0.3, 3.0);
    return ViewValues{pan(rng), tilt(rng), zoom(rng)};
}

enum Kind { kView = 0, kPanorama = 1 };

class Lane;
void HEMIVIEW_STDCALL FirstCallback(ImageProcessor* p, ImageData* image, bool isPanorama, void* user);
void HEMIVIEW_STDCALL SecondCallback(ImageProcessor* p, ImageData* image, bool isPanorama, void* user);

class Lane {
public:
    Lane(int index, bool shared) : index_(index), shared_(shared), callbackRng_(1000 + index) {
        for (int f = 0; f < kFrames; ++f) frames_.push_back(hvtest::RandomFrame(96, 72, 24, 31 * index + f));
    }

    ~Lane() { Destroy(); }

    bool Shared() const { return shared_; }
    uint64_t Entries(Kind kind) const { return entries_[kind].load(); }

    // Creates, configures and starts a processor with a frame in place.
    void Build(std::mt19937& rng, bool withWorker) {
        std::unique_lock<std::shared_mutex> life(life_);
        BuildLocked(rng, withWorker);
    }

    // Destroys the processor; requests still pending must be served first.
    void Destroy() {
        std::unique_lock<std::shared_mutex> life(life_);
        DestroyLocked();
    }

    // Any host thread, shared lanes: torn down with whatever is pending, and
    // rebuilt, while other threads may be waiting for its callbacks.
    void Recycle(std::mt19937& rng) {
        std::unique_lock<std::shared_mutex> life(life_);
        DestroyLocked();
        BuildLocked(rng, true);
    }

private:
    void BuildLocked(std::mt19937& rng, bool withWorker) {
        if (processor_ != nullptr) Hang("lane " + std::to_string(index_) + " built twice");
        flat_ = !flat_;
        processor_ = flat_ ? ImageProcessor_Create() : new ImageProcessor();
        counts.processors++;
        processor_->SetParameters(Configuration(rng() % 2));
        frameIndex_ = static_cast<int>(rng() % kFrames);
        ImageData frame;
        frames_[frameIndex_].Lend(frame);
        processor_->InputImage(frame);
        const ViewValues v = RandomView(rng);
        processor_->SetPanTiltZoom(v.pan, v.tilt, v.zoom);
        current_.store(processor_);
        if (withWorker) {
            tag_ = 0;
            processor_->SetOutputImageCallback(&FirstCallback, this);
        }
    }

    void DestroyLocked() {
        if (processor_ == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            draining_ = true;
        }
        if (flat_) {
            ImageProcessor_Destroy(processor_);
        } else {
            delete processor_;
        }
        processor_ = nullptr;
        current_.store(nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = false;
        if (!shared_ && (expected_[kView] || expected_[kPanorama])) {
            failures.Add("lane " + std::to_string(index_) + ": destruction did not serve the pending requests");
        }
        expected_[kView] = expected_[kPanorama] = false;
    }

public:
    // Any host thread: a new configuration between renders.
    void Reconfigure(std::mt19937& rng) {
        std::shared_lock<std::shared_mutex> life(life_);
        if (processor_ == nullptr) return;
        if (inCallback_.load()) counts.setParametersDuringCallback++;
        processor_->SetParameters(Configuration(rng() % 2));
        counts.setParameters++;
    }

    // Any host thread, shared lanes: a notification at any time must be
    // followed by a callback of its kind.
    void NotifyAndAwait(Kind kind) {
        uint64_t before;
        {
            std::shared_lock<std::shared_mutex> life(life_);
            if (processor_ == nullptr) return;
            before = entries_[kind].load();
            Notify(kind);
        }
        const auto deadline = Clock::now() + kWaitLimit;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!served_.wait_until(lock, deadline, [&] { return entries_[kind].load() > before; })) {
            Hang("lane " + std::to_string(index_) + ": a " + (kind == kView ? "view" : "panorama") +
                 " notification was never followed by a callback");
        }
    }

    // The owner of an owned lane: one round of requests, from a state where
    // none is pending. Changes made here are ordered by the quiescence.
    void Round(std::mt19937& rng) {
        {
            std::unique_lock<std::shared_mutex> life(life_);
            if (rng() % 2) {
                const ViewValues v = RandomView(rng);
                processor_->SetPanTiltZoom(v.pan, v.tilt, v.zoom);
                counts.viewChanges++;
            }
            if (rng() % 4 == 0) {
                frameIndex_ = static_cast<int>(rng() % kFrames);
                ImageData frame;
                frames_[frameIndex_].Lend(frame);
                processor_->InputImage(frame);
                counts.frameChanges++;
            }
            if (rng() % 8 == 0) {
                tag_ = 1 - tag_;
                processor_->SetOutputImageCallback(tag_ == 0 ? &FirstCallback : &SecondCallback, this);
                counts.callbackChanges++;
            }
        }
        // One kind only: with nothing pending and nothing rendering, exactly
        // one render follows. A second notification from here could meet a
        // render of its kind that the chain below has already begun, and its
        // count would no longer be known.
        const Kind kind = rng() % 2 ? kView : kPanorama;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chainBudget_ = static_cast<int>(rng() % 6);
            expected_[kind] = true;
        }
        Notify(kind);
        AwaitQuiet("round");
    }

    // The owner: requests of both kinds pending, then destruction. No chain
    // follows the view, so the panorama is not in flight when it is notified.
    void DrainAndDestroy() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            expected_[kView] = expected_[kPanorama] = true;
            chainBudget_ = 0;
        }
        Notify(kView);
        Notify(kPanorama);
        counts.drainedRequests += 2;
        Destroy();
    }

    // The owner: a processor that never gets a callback runs no worker; its
    // notifications stay pending and its destruction waits for nothing.
    void SynchronousLife(std::mt19937& rng) {
        const uint64_t before = entries_[kView].load() + entries_[kPanorama].load();
        Build(rng, false);
        {
            std::unique_lock<std::shared_mutex> life(life_);
            processor_->NotifyProcessImage();
            processor_->NotifyProcessPanoramaImage();
            processor_->SetOutputImageCallback(nullptr, this);
            processor_->ProcessImage();
            processor_->ProcessPanoramaImage();
        }
        Destroy();
        if (entries_[kView].load() + entries_[kPanorama].load() != before) {
            failures.Add("lane " + std::to_string(index_) + ": a callback without a callback set");
        }
        counts.synchronousLives++;
    }

    void OnCallback(int tag, ImageProcessor* p, ImageData* image, bool isPanorama);

private:
    void Notify(Kind kind) {
        counts.notifications++;
        if (kind == kView) {
            current_.load()->NotifyProcessImage();
        } else {
            current_.load()->NotifyProcessPanoramaImage();
        }
    }

    void AwaitQuiet(const char* what) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!served_.wait_for(lock, kWaitLimit,
                              [&] { return !expected_[kView] && !expected_[kPanorama] && !running_; })) {
            Hang("lane " + std::to_string(index_) + ": " + what + ": requests never served (view " +
                 std::to_string(expected_[kView]) + ", panorama " + std::to_string(expected_[kPanorama]) + ")");
        }
    }

    void Fail(const std::string& what) { failures.Add("lane " + std::to_string(index_) + ": " + what); }

    void CompareWithReference(ImageProcessor* p, bool isPanorama);

    const int index_;
    const bool shared_;

    // Shared by the host threads: SetParameters and notifications of shared
    // lanes hold it shared; building, destroying and the owner's unlocked
    // calls hold it exclusively.
    std::shared_mutex life_;
    ImageProcessor* processor_ = nullptr;
    std::atomic<ImageProcessor*> current_{nullptr};
    bool flat_ = false;
    std::vector<hvtest::Pixels> frames_;
    std::atomic<int> frameIndex_{0};
    std::atomic<int> tag_{0};

    // Used only inside the callbacks, which one worker at a time runs.
    ImageProcessor reference_;
    ImageData viewCopy_, panoramaCopy_;
    std::mt19937 callbackRng_;

    std::atomic<bool> inCallback_{false};
    std::atomic<uint64_t> entries_[2] = {{0}, {0}};

    // The request accounting of owned lanes: expected_ mirrors the pending
    // state of each request semaphore. The lane is quiet when nothing is
    // pending and no callback runs.
    std::mutex mutex_;
    std::condition_variable served_;
    bool expected_[2] = {false, false};
    bool running_ = false;  // a callback has begun and not yet ended
    int chainBudget_ = 0;
    bool draining_ = false;
};

void Lane::CompareWithReference(ImageProcessor* p, bool isPanorama) {
    const ImageProcessorParams& params = p->GetParameters();
    if (!SameParameters(reference_.GetParameters(), params)) reference_.SetParameters(params);
    ImageData frame;
    frames_[frameIndex_.load()].Lend(frame);
    reference_.InputImage(frame);
    double pan, tilt, zoom;
    p->GetPanTiltZoom(pan, tilt, zoom);
    reference_.SetPanTiltZoom(pan, tilt, zoom);
    ImageData& copy = isPanorama ? panoramaCopy_ : viewCopy_;
    if (isPanorama) {
        p->OutputPanoramaImage(copy);
        reference_.ProcessPanoramaImage();
    } else {
        p->OutputImage(copy);
        reference_.ProcessImage();
    }
    const ImageData& expected =
        isPanorama ? reference_.GetOutputPanoramaImageDirect() : reference_.GetOutputImageDirect();
    if (hvtest::RecordBytes(copy) != hvtest::RecordBytes(expected)) {
        Fail(std::string(isPanorama ? "panorama" : "view") + " differs from the reference render");
    }
}

void Lane::OnCallback(int tag, ImageProcessor* p, ImageData* image, bool isPanorama) {
    if (inCallback_.exchange(true)) Fail("two callbacks at once");
    const Kind kind = isPanorama ? kPanorama : kView;
    (isPanorama ? counts.panoramaCallbacks : counts.viewCallbacks)++;
    if (p != current_.load()) Fail("callback with another processor");
    if (!shared_ && tag != tag_.load()) Fail("callback that is no longer set");
    ImageData* const record = isPanorama ? &p->GetOutputPanoramaImageDirect() : &p->GetOutputImageDirect();
    if (image != record) Fail("callback with the wrong record for its flag");

    bool draining, renotify = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!shared_ && !expected_[kind]) Fail("callback without a pending request");
        expected_[kind] = false;
        running_ = true;
        draining = draining_;
        if (!shared_ && !draining && chainBudget_ > 0) {
            --chainBudget_;
            renotify = true;
        }
    }

    // Nothing may change the configuration or the record while the callback
    // runs: SetParameters waits for the processor lock.
    ImageProcessorParams params;
    params = p->GetParameters();
    // The fields only: a copy of the record would claim its pixels.
    const unsigned char* const data = image->data;
    const int32_t width = image->width, height = image->height, stride = image->stride;
    if (!SameParameters(params, Configuration(0)) && !SameParameters(params, Configuration(1))) {
        Fail("configuration that no host gave");
    }
    CompareWithReference(p, isPanorama);

    // What the contract allows from inside: the view setters, InputImage and
    // the notifications, all served after the callback returns.
    if (!draining && callbackRng_() % 3 == 0) {
        const ViewValues v = RandomView(callbackRng_);
        p->SetPanTiltZoom(v.pan, v.tilt, v.zoom);
        counts.viewChanges++;
    }
    if (!draining && callbackRng_() % 5 == 0) {
        const int f = static_cast<int>(callbackRng_() % kFrames);
        frameIndex_.store(f);
        ImageData frame;
        frames_[f].Lend(frame);
        p->InputImage(frame);
        counts.frameChanges++;
    }

    if (!SameParameters(params, p->GetParameters()) || image->data != data || image->width != width ||
        image->height != height || image->stride != stride) {
        Fail("configuration changed while a callback ran");
    }

    inCallback_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    if (renotify) {
        // Several notifications of a kind from inside merge into one render.
        const unsigned plan = 1 + callbackRng_() % 3;
        const int repeats = 1 + static_cast<int>(callbackRng_() % 3);
        for (int i = 0; i < repeats; ++i) {
            if (plan & 1) {
                expected_[kView] = true;
                counts.notifications++;
                p->NotifyProcessImage();
            }
            if (plan & 2) {
                expected_[kPanorama] = true;
                counts.notifications++;
                p->NotifyProcessPanoramaImage();
            }
        }
    }
    entries_[kind]++;
    running_ = false;
    served_.notify_all();
}

void HEMIVIEW_STDCALL FirstCallback(ImageProcessor* p, ImageData* image, bool isPanorama, void* user) {
    static_cast<Lane*>(user)->OnCallback(0, p, image, isPanorama);
}

void HEMIVIEW_STDCALL SecondCallback(ImageProcessor* p, ImageData* image, bool isPanorama, void* user) {
    static_cast<Lane*>(user)->OnCallback(1, p, image, isPanorama);
}

double SoakSeconds() {
    if (const char* s = std::getenv("HEMIVIEW_SOAK_SECONDS")) return std::atof(s);
    return HEMIVIEW_SOAK_SECONDS;
}

TEST(Soak, ManyProcessorsManyThreads) {
    const double seconds = SoakSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    // The whole run is bounded too: a destructor that never returns cannot be
    // timed out on its own.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(doneMutex);
        if (!doneSignal.wait_until(lock, end + 2 * kWaitLimit, [&] { return done; })) {
            Hang("the run did not end in time (a wait that never returns)");
        }
    });

    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < kOwnedLanes + kSharedLanes; ++i) lanes.emplace_back(new Lane(i, i >= kOwnedLanes));
    auto shared = [&](std::mt19937& rng) -> Lane& { return *lanes[kOwnedLanes + rng() % kSharedLanes]; };
    auto any = [&](std::mt19937& rng) -> Lane& { return *lanes[rng() % lanes.size()]; };
    {
        std::mt19937 rng(7);
        for (int i = kOwnedLanes; i < kOwnedLanes + kSharedLanes; ++i) lanes[i]->Build(rng, true);
    }

    std::vector<std::thread> hosts;
    for (int o = 0; o < kOwnedLanes; ++o) {
        hosts.emplace_back([&, o] {
            std::mt19937 rng(100 + o);
            Lane& lane = *lanes[o];
            for (int life = 0; Clock::now() < end; ++life) {
                if (life % 5 == 4) {
                    lane.SynchronousLife(rng);
                    continue;
                }
                lane.Build(rng, true);
                const int rounds = 5 + static_cast<int>(rng() % 20);
                for (int r = 0; r < rounds && Clock::now() < end; ++r) {
                    lane.Round(rng);
                    if (rng() % 3 == 0) any(rng).Reconfigure(rng);
                    if (rng() % 3 == 0) shared(rng).NotifyAndAwait(rng() % 2 ? kView : kPanorama);
                }
                lane.DrainAndDestroy();
            }
        });
    }
    for (int n = 0; n < kSharedNotifiers; ++n) {
        hosts.emplace_back([&, n] {
            std::mt19937 rng(200 + n);
            for (uint64_t step = 0; Clock::now() < end; ++step) {
                const unsigned what = rng() % 16;
                if (what < 7) {
                    shared(rng).NotifyAndAwait(rng() % 2 ? kView : kPanorama);
                } else if (what < 14) {
                    any(rng).Reconfigure(rng);
                } else {
                    shared(rng).Recycle(rng);
                }
            }
        });
    }
    for (std::thread& t : hosts) t.join();
    lanes.clear();

    {
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
    }
    doneSignal.notify_all();
    watchdog.join();

    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "soak: %.1f s, %llu processors, %llu notifications, %llu view and %llu panorama callbacks, "
        "%llu SetParameters (%llu while a callback ran), %llu view changes, %llu frame changes, "
        "%llu callback changes, %llu requests pending at destruction, %llu lives without a worker\n",
        elapsed, static_cast<unsigned long long>(counts.processors.load()),
        static_cast<unsigned long long>(counts.notifications.load()),
        static_cast<unsigned long long>(counts.viewCallbacks.load()),
        static_cast<unsigned long long>(counts.panoramaCallbacks.load()),
        static_cast<unsigned long long>(counts.setParameters.load()),
        static_cast<unsigned long long>(counts.setParametersDuringCallback.load()),
        static_cast<unsigned long long>(counts.viewChanges.load()),
        static_cast<unsigned long long>(counts.frameChanges.load()),
        static_cast<unsigned long long>(counts.callbackChanges.load()),
        static_cast<unsigned long long>(counts.drainedRequests.load()),
        static_cast<unsigned long long>(counts.synchronousLives.load()));
    EXPECT_EQ(failures.Count(), 0) << failures.Text();
    EXPECT_GT(counts.viewCallbacks.load(), 0u);
    EXPECT_GT(counts.panoramaCallbacks.load(), 0u);
}

}  // namespace
