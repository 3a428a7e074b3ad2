// The output worker: pending requests, priority, merging, the callback pair,
// the processor lock and the stop at destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/processor_access.h"
#include "hemiview.h"
#include "platform/platform.h"
#include "support/frames.h"
#include "sync/exception.h"
#include "sync/sync_object.h"

// The POSIX back-end makes its kernel objects with the non-throwing new: while
// refuseKernelObjects is set on a thread, that thread can make none, so a
// thread cannot be created. Everything else allocates as usual.
namespace {
thread_local bool refuseKernelObjects = false;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseKernelObjects) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

constexpr uint32_t kGuard = 20000;  // ms; a wait that should succeed fails the test after this

enum Kind { view, panorama };

// What one callback call saw.
struct Call {
    int callback;  // 1 or 2: which of the two test callbacks
    Kind kind;
    ImageProcessor* processor;
    ImageData* image;
    void* userData;
    bool lockHeld;
    bool onOtherThread;
    bool processorIntact;  // cache, semaphores and the record's pixels still there
};

// Collects the calls. The first `holds` calls wait, after reporting that they
// have begun, until the test opens the gate (or the guard time runs out).
struct Recorder {
    std::mutex mutex;
    std::vector<Call> calls;
    std::thread::id testThread = std::this_thread::get_id();
    Semaphore entered{0, 100000};
    Semaphore gate{0, 100000};
    std::atomic<int> holds{0};
    // Run on the worker inside a call, after the checks and before any hold.
    void (*during)(Recorder&, ImageProcessor*) = nullptr;

    void Record(int which, ImageProcessor* processor, ImageData* image, bool isPanorama, void* userData) {
        Call call{which, isPanorama ? panorama : view, processor, image, userData, false, false, false};
        Semaphore* lock = ProcessorAccess::LockSemaphore(*processor);
        call.lockHeld = !lock->Lock(0);
        if (!call.lockHeld) lock->Unlock();
        call.onOtherThread = std::this_thread::get_id() != testThread;
        call.processorIntact = ProcessorAccess::Cache(*processor) != nullptr &&
                               ProcessorAccess::StopSemaphore(*processor) != nullptr &&
                               ProcessorAccess::OutputThread(*processor) != nullptr && image->data != nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            calls.push_back(call);
        }
        if (during) during(*this, processor);
        const bool hold = holds.fetch_sub(1) > 0;
        entered.Unlock();
        if (hold) gate.Lock(kGuard);
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
    std::vector<Kind> Kinds() {
        std::vector<Kind> kinds;
        for (const Call& call : Calls()) kinds.push_back(call.kind);
        return kinds;
    }
};

void HEMIVIEW_STDCALL FirstCallback(ImageProcessor* p, ImageData* image, bool isPanorama, void* userData) {
    static_cast<Recorder*>(userData)->Record(1, p, image, isPanorama, userData);
}

// A second callback, whose user pointer is a Tagged naming the Recorder: it
// records there, with the user pointer as it was passed.
struct Tagged {
    int tag = 2;
    Recorder* recorder;
};
void HEMIVIEW_STDCALL SecondCallback(ImageProcessor* p, ImageData* image, bool isPanorama, void* userData) {
    static_cast<Tagged*>(userData)->recorder->Record(2, p, image, isPanorama, userData);
}

// A small configured processor with owned buffers and a frame in its input.
std::unique_ptr<ImageProcessor> MakeProcessor() {
    std::unique_ptr<ImageProcessor> processor(new ImageProcessor());
    hvtest::Config config;
    config.inputWidth = 64;
    config.inputHeight = 48;
    config.centerX = 32;
    config.centerY = 24;
    config.radius = 24;
    config.viewWidth = 16;
    config.viewHeight = 12;
    config.panoramaWidth = 32;
    config.panoramaHeight = 8;
    ImageProcessorParams params;
    config.Fill(params);
    processor->SetParameters(params);
    hvtest::Pixels frame = hvtest::RandomFrame(64, 48, 24, 7);
    ImageData record;
    frame.Lend(record);
    processor->InputImage(record);
    return processor;
}

void Notify(ImageProcessor& processor, Kind kind) {
    if (kind == view) processor.NotifyProcessImage();
    else processor.NotifyProcessPanoramaImage();
}

TEST(OutputWorker, PendingRequestsAreServedViewFirstOnceACallbackIsSet) {
    const std::vector<Kind> orders[] = {{view, panorama}, {panorama, view}};
    for (const std::vector<Kind>& order : orders) {
        Recorder recorder;
        auto processor = MakeProcessor();
        for (Kind kind : order) Notify(*processor, kind);
        processor->SetOutputImageCallback(&FirstCallback, &recorder);
        processor.reset();  // serves what is pending, then stops

        const std::vector<Call> calls = recorder.Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{view, panorama})) << "notified " << order[0] << " first";
        for (const Call& call : calls) {
            EXPECT_EQ(call.callback, 1);
            EXPECT_EQ(call.userData, &recorder);
            EXPECT_TRUE(call.lockHeld);
            EXPECT_TRUE(call.onOtherThread);
        }
    }
}

TEST(OutputWorker, CallbackArgumentsAreTheProcessorAndItsOwnRecords) {
    Recorder recorder;
    auto processor = MakeProcessor();
    ImageProcessor* const address = processor.get();
    ImageData* const viewRecord = &ProcessorAccess::View(*processor);
    ImageData* const panoramaRecord = &ProcessorAccess::Panorama(*processor);
    processor->NotifyProcessImage();
    processor->NotifyProcessPanoramaImage();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    processor.reset();
    const std::vector<Call> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].processor, address);
    EXPECT_EQ(calls[0].image, viewRecord);
    EXPECT_EQ(calls[1].processor, address);
    EXPECT_EQ(calls[1].image, panoramaRecord);
}

TEST(OutputWorker, RepeatedNotificationsMergeWhilePending) {
    Recorder recorder;
    auto processor = MakeProcessor();
    for (int i = 0; i < 3; ++i) processor->NotifyProcessImage();
    for (int i = 0; i < 2; ++i) processor->NotifyProcessPanoramaImage();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    processor.reset();
    EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{view, panorama}));
}

TEST(OutputWorker, NotificationsDuringARenderMakeOneMoreRender) {
    Recorder recorder;
    recorder.holds = 1;
    auto processor = MakeProcessor();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    processor->NotifyProcessImage();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));  // the first render's callback is running
    for (int i = 0; i < 3; ++i) processor->NotifyProcessImage();
    recorder.gate.Unlock();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    processor.reset();
    EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{view, view}));
}

TEST(OutputWorker, ViewRequestsKeepAPanoramaWaiting) {
    Recorder recorder;
    recorder.holds = 2;
    auto processor = MakeProcessor();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    processor->NotifyProcessImage();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    processor->NotifyProcessPanoramaImage();
    processor->NotifyProcessImage();
    recorder.gate.Unlock();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));  // the second view, the panorama still pending
    processor->NotifyProcessImage();
    recorder.gate.Unlock();
    processor.reset();
    EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{view, view, view, panorama}));
}

TEST(OutputWorker, NotificationFromInsideTheCallbackIsServedAfterIt) {
    Recorder recorder;
    recorder.during = [](Recorder& r, ImageProcessor* p) {
        if (r.Calls().size() == 1) p->NotifyProcessPanoramaImage();
    };
    auto processor = MakeProcessor();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    processor->NotifyProcessImage();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    processor.reset();
    EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{view, panorama}));
}

TEST(OutputWorker, NullCallbackStartsNoWorkerAndRequestsStayPending) {
    Recorder recorder;
    auto processor = MakeProcessor();
    processor->SetOutputImageCallback(nullptr, &recorder);
    EXPECT_EQ(ProcessorAccess::OutputThread(*processor), nullptr);
    processor->NotifyProcessPanoramaImage();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    EXPECT_NE(ProcessorAccess::OutputThread(*processor), nullptr);
    processor.reset();
    EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{panorama}));
}

TEST(OutputWorker, ClearedCallbackDropsRequestsAndTheWorkerRunsOn) {
    Recorder recorder;
    auto processor = MakeProcessor();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    Thread* const worker = ProcessorAccess::OutputThread(*processor);
    processor->NotifyProcessImage();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    processor->SetOutputImageCallback(nullptr, nullptr);
    EXPECT_EQ(ProcessorAccess::OutputThread(*processor), worker);
    processor->NotifyProcessImage();
    processor->NotifyProcessPanoramaImage();
    processor.reset();  // the pending requests are taken and dropped
    EXPECT_EQ(recorder.Calls().size(), 1u);
}

TEST(OutputWorker, ReplacedCallbackServesTheNextWakeWithoutASecondWorker) {
    Recorder recorder;
    Tagged tagged;
    tagged.recorder = &recorder;
    auto processor = MakeProcessor();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    Thread* const worker = ProcessorAccess::OutputThread(*processor);
    processor->NotifyProcessImage();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    processor->SetOutputImageCallback(&SecondCallback, &tagged);
    EXPECT_EQ(ProcessorAccess::OutputThread(*processor), worker);
    processor->NotifyProcessPanoramaImage();
    processor.reset();
    const std::vector<Call> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].callback, 1);
    EXPECT_EQ(calls[0].userData, &recorder);
    EXPECT_EQ(calls[1].callback, 2);
    EXPECT_EQ(calls[1].userData, &tagged);
    EXPECT_EQ(calls[1].kind, panorama);
}

// SetParameters on a host thread while the callback runs may return only
// after the callback has. The callback gives it the chance to return early:
// it waits a while for SetParameters to come back, which only a fault lets
// happen. So a fault can at worst be missed, and a sound lock never fails.
TEST(OutputWorker, SetParametersWaitsForTheCallbackInProgress) {
    struct Shared {
        Recorder recorder;
        Semaphore callbackBegan{0, 1};
        Semaphore setterCalling{0, 1};
        Semaphore setterReturned{0, 1};
        std::atomic<bool> callbackReturned{false};
        std::atomic<bool> callbackReturnedFirst{false};
        std::atomic<bool> returnedEarly{false};
    };
    static Shared* shared = nullptr;
    Shared state;
    shared = &state;
    state.recorder.during = [](Recorder&, ImageProcessor*) {
        shared->callbackBegan.Unlock();
        if (!shared->setterCalling.Lock(kGuard)) return;
        if (shared->setterReturned.Lock(200)) shared->returnedEarly = true;
        shared->callbackReturned = true;
    };
    auto processor = MakeProcessor();
    ImageProcessorParams params;
    params = processor->GetParameters();
    processor->SetOutputImageCallback(&FirstCallback, &state.recorder);
    processor->NotifyProcessImage();
    ASSERT_TRUE(state.callbackBegan.Lock(kGuard));
    std::thread setter([&] {
        state.setterCalling.Unlock();
        processor->SetParameters(params);
        state.callbackReturnedFirst = state.callbackReturned.load();
        state.setterReturned.Unlock();
    });
    setter.join();
    processor.reset();
    shared = nullptr;
    EXPECT_FALSE(state.returnedEarly);
    EXPECT_TRUE(state.callbackReturnedFirst);
}

TEST(OutputWorker, SetParametersReleasesTheLockAlsoWhenItFails) {
    auto processor = MakeProcessor();
    ImageProcessorParams params;
    params = processor->GetParameters();
    params.outputStride = -1;  // a buffer that cannot be allocated
    EXPECT_THROW(processor->SetParameters(params), std::bad_alloc);
    Semaphore* lock = ProcessorAccess::LockSemaphore(*processor);
    ASSERT_TRUE(lock->Lock(0));
    lock->Unlock();
}

// Destruction with requests pending: the worker renders them and calls back
// while the processor is still whole, and only then does anything go.
TEST(OutputWorker, DestructionServesPendingRequestsBeforeFreeingAnything) {
    Recorder recorder;
    recorder.holds = 1;
    auto processor = MakeProcessor();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    processor->NotifyProcessImage();
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    processor->NotifyProcessImage();
    processor->NotifyProcessPanoramaImage();
    std::thread destroyer([&] { processor.reset(); });
    recorder.gate.Unlock();
    destroyer.join();
    const std::vector<Call> calls = recorder.Calls();
    EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{view, view, panorama}));
    for (const Call& call : calls) EXPECT_TRUE(call.processorIntact);
}

// A wake sees the old pair or the new one: each callback checks that the user
// pointer it received is its own, while a host thread keeps swapping pairs.
TEST(OutputWorker, CallbackPairIsPublishedAsOne) {
    struct Side {
        std::atomic<int> calls{0};
        std::atomic<int> mismatches{0};
    };
    static Side* first = nullptr;
    static Side* second = nullptr;
    Side a, b;
    first = &a;
    second = &b;
    struct Callbacks {
        static void HEMIVIEW_STDCALL First(ImageProcessor*, ImageData*, bool, void* userData) {
            first->calls++;
            if (userData != first) first->mismatches++;
        }
        static void HEMIVIEW_STDCALL Second(ImageProcessor*, ImageData*, bool, void* userData) {
            second->calls++;
            if (userData != second) second->mismatches++;
        }
    };
    auto processor = MakeProcessor();
    for (int i = 0; i < 3000; ++i) {
        if (i % 2) processor->SetOutputImageCallback(&Callbacks::First, &a);
        else processor->SetOutputImageCallback(&Callbacks::Second, &b);
        Notify(*processor, i % 3 ? view : panorama);
    }
    processor.reset();
    EXPECT_EQ(a.mismatches.load(), 0);
    EXPECT_EQ(b.mismatches.load(), 0);
    EXPECT_GT(a.calls.load() + b.calls.load(), 0);
    first = second = nullptr;
}

TEST(OutputWorker, ProcessorWithoutCallbackHasNoWorker) {
    auto processor = MakeProcessor();
    processor->NotifyProcessImage();
    EXPECT_EQ(ProcessorAccess::OutputThread(*processor), nullptr);
    processor.reset();  // no thread to stop, no wait
}

TEST(OutputWorker, ConcurrentFirstCallbacksStartOneWorker) {
    Recorder recorder;
    auto processor = MakeProcessor();
    Semaphore go(0, 4);
    std::vector<std::thread> setters;
    for (int i = 0; i < 4; ++i) {
        setters.emplace_back([&] {
            if (go.Lock(kGuard)) processor->SetOutputImageCallback(&FirstCallback, &recorder);
        });
    }
    go.Unlock(4, nullptr);
    for (std::thread& setter : setters) setter.join();
    EXPECT_NE(ProcessorAccess::OutputThread(*processor), nullptr);
    processor->NotifyProcessImage();
    processor.reset();
    EXPECT_EQ(recorder.Kinds(), (std::vector<Kind>{view}));
}

// A worker that cannot be started: SetOutputImageCallback reports it, leaves
// no thread object behind, and a later call starts the worker, which then
// serves what was requested meanwhile. The host never waits on a worker that
// does not exist.
TEST(OutputWorker, AThreadThatCannotBeStartedIsReportedAndRetried) {
#if defined(_WIN32)
    GTEST_SKIP() << "thread creation cannot be made to fail here";
#else
    Recorder recorder;
    auto processor = MakeProcessor();
    refuseKernelObjects = true;
    EXPECT_THROW(processor->SetOutputImageCallback(&FirstCallback, &recorder), Exception);
    refuseKernelObjects = false;
    EXPECT_EQ(ProcessorAccess::OutputThread(*processor), nullptr);
    processor->NotifyProcessImage();
    processor->SetOutputImageCallback(&FirstCallback, &recorder);
    ASSERT_NE(ProcessorAccess::OutputThread(*processor), nullptr);
    ASSERT_TRUE(recorder.entered.Lock(kGuard));
    EXPECT_EQ(recorder.Kinds(), std::vector<Kind>{view});
    processor.reset();  // and destruction stops the worker as usual
#endif
}

}  // namespace
