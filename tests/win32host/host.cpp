// A host built as Microsoft-ABI code (clang targeting i686-pc-windows-msvc
// or x86_64-pc-windows-msvc), without any C runtime, that loads hemiview.dll
// through an import library made from the DLL's .def file. It declares the
// three classes itself, as such a host would, constructs them on its own
// memory and drives both faces of the DLL: the class face through the import
// library, the flat face through GetProcAddress on the exported names (and,
// on x64, also through the import library). Exit code 0 when every check
// holds.
//
// What differs between the two: on 32-bit x86 the members are __thiscall,
// the flat functions __stdcall with decorated names, and callers may leave
// the stack aligned to 4 only, which the host tries; on x64 every function
// has the one x64 convention, the flat names are undecorated, the stack is
// 16-byte aligned at every call, and the pointer fields are 8 bytes wide.
#include <stddef.h>
#include <stdint.h>

#if defined(_M_X64)
// Defined as 0 or 1 on both targets, never left undefined, so it works in #if and also as an
// ordinary value, as in the misaligned flag of HostMain.
#define HOST_X64 1
// Keeps the figures for both targets side by side and lets the preprocessor pick one: HOST_AT(208,
// 272) is 272 here and 208 in the 32-bit branch.
#define HOST_AT(x86, x64) (x64)
#define HOST_ARCH "x64"
#define HOST_RESULT "RAX"
// Members carry x64 decorations; flat functions keep their plain names.
#define HOST_MEMBER(name, x86, x64) "?" #name "@ImageProcessor@@" x64
// The byte count is dropped here, so HOST_FLAT(SetPan, 12) is just "ImageProcessor_SetPan"; the
// argument stays so that one name table serves both targets.
#define HOST_FLAT(name, bytes) "ImageProcessor_" #name
#elif defined(_M_IX86)
#define HOST_X64 0
#define HOST_AT(x86, x64) (x86)
#define HOST_ARCH "x86"
#define HOST_RESULT "EAX"
// Joins adjacent string literals into a full decorated name: ProcessImage with "QAEXXZ" becomes
// "?ProcessImage@ImageProcessor@@QAEXXZ".
#define HOST_MEMBER(name, x86, x64) "?" #name "@ImageProcessor@@" x86
// The number after @ is the size of the arguments on the stack. SetPan takes a 4-byte pointer and
// an 8-byte double, hence "_ImageProcessor_SetPan@12"; a wrong count makes the lookup by name
// fail.
#define HOST_FLAT(name, bytes) "_ImageProcessor_" #name "@" #bytes
#else
#error "the host is built for 32-bit x86 or x86-64 Windows"
#endif

// ---- The few Windows calls the host needs (kernel32 only) -----------------
extern "C" {
// Declared by hand in place of the Windows headers. The convention and parameter sizes have to
// match kernel32 exactly: on 32-bit x86 they form the decorated import name and decide how many
// bytes the callee pops.
typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE, const void*, unsigned long, unsigned long*, void*);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int);
__declspec(dllimport) HANDLE __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE, unsigned long, size_t);
__declspec(dllimport) int __stdcall HeapFree(HANDLE, unsigned long, void*);
__declspec(dllimport) HANDLE __stdcall GetModuleHandleA(const char*);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE, const char*);
__declspec(dllimport) HANDLE __stdcall CreateEventW(void*, int, int, const wchar_t*);
__declspec(dllimport) int __stdcall SetEvent(HANDLE);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(HANDLE, unsigned long);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);

// Without a C runtime the compiler's own helpers are ours to provide.
int _fltused = 0;
// The compiler may call this for zeroing or filling objects even where the source names no such
// function, so it needs C linkage and this exact signature.
void* memset(void* d, int c, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(d);
    while (n--) *p++ = static_cast<unsigned char>(c);
    return d;
}
// Copies forward byte by byte, so the two regions must not overlap. HostMain also calls it
// directly to save and restore a whole processor.
void* memcpy(void* d, const void* s, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(d);
    const unsigned char* q = static_cast<const unsigned char*>(s);
    while (n--) *p++ = *q++;
    return d;
}
}

// ---- The library's classes, declared as a Microsoft-ABI host does ---------
class ImageProcessor;
class ImageData;
// The convention is part of the contract: on 32-bit x86 the callback itself pops its arguments, so
// a handler with another convention would leave the caller's stack pointer wrong.
typedef void(__stdcall* OutputImageCallback)(ImageProcessor* processor, ImageData* image, bool isPanorama,
                                             void* userData);

class __declspec(dllimport) ImageData {
public:
    ImageData();
    ~ImageData();
    ImageData& operator=(const ImageData& other);
    void CopyFrom(const ImageData& source);
    void DeleteData();
    void InitData();
    void ReInitData();

    // Field order and types fix the layout shared with the DLL. The four ints fill bytes 0 to 15
    // and data starts at 16, so ownsData lies at 20 with 4-byte pointers and at 24 with 8-byte
    // ones; the size then rounds up to 24 or 32.
    int width;
    int height;
    int stride;
    int bitsPerPixel;
    unsigned char* data;
    // Says whether this record is responsible for the buffer. The host lends its own memory by
    // setting data and leaving this false.
    bool ownsData;
};

class __declspec(dllimport) ImageProcessorParams {
public:
    ImageProcessorParams();
    ~ImageProcessorParams();
    ImageProcessorParams& operator=(const ImageProcessorParams& other);

    // No field is a pointer, so the record is 72 bytes on both targets. Each group of bools is
    // followed by padding up to the next multiple of 4: allocateInput sits at 28 and outputWidth
    // starts at 32.
    int inputWidth, inputHeight, inputStride, inputBitsPerPixel;
    int centerX, centerY, radius;
    bool allocateInput;
    int outputWidth, outputHeight, outputStride;
    bool allocateOutput, cacheOutputMap;
    unsigned int outputInterpolation;
    int panoramaWidth, panoramaHeight, panoramaStride;
    bool allocatePanorama, cachePanoramaMap;
    unsigned int panoramaInterpolation;
};

// Only pointers to these types are stored in a processor, so their names are enough and their
// sizes do not affect the layout.
class RemapCache;
class Thread;
class Semaphore;

class __declspec(dllimport) ImageProcessor {
public:
    ImageProcessor();
    ~ImageProcessor();
    ImageProcessor& operator=(const ImageProcessor& other);
    void SetParameters(const ImageProcessorParams& params);
    const ImageProcessorParams& GetParameters();
    void SetPan(double pan);
    void SetTilt(double tilt);
    void SetZoom(double zoom);
    void SetPanTilt(double pan, double tilt);
    void SetPanTiltZoom(double pan, double tilt, double zoom);
    double GetPan();
    double GetTilt();
    double GetZoom();
    void GetPanTiltZoom(double& pan, double& tilt, double& zoom);
    void InputImage(const ImageData& frame);
    void OutputImage(ImageData& target);
    void OutputPanoramaImage(ImageData& target);
    ImageData& GetInputImageDirect();
    ImageData& GetOutputImageDirect();
    ImageData& GetOutputPanoramaImageDirect();
    void ProcessImage();
    void ProcessPanoramaImage();
    void NotifyProcessImage();
    void NotifyProcessPanoramaImage();
    void SetOutputImageCallback(OutputImageCallback callback, void* userData);

private:
    // Declared for completeness of the class. Being non-virtual they add nothing to the object, so
    // remapCache stays at offset 0 with no table pointer before it.
    void InnerProcessImage();
    void InnerProcessPanoramaImage();
    void CreateOutputThread();
    void DeleteOutputThread();
    unsigned long InnerOutputThreadFn();
    static unsigned long __stdcall OutputThreadFn(void* parameter);

    // With parameters behind it, this pointer ends the first block at 4 + 72 = 76 or 8 + 72 = 80.
    // The doubles need a multiple of 8, so pan begins at 80 on both targets.
    RemapCache* remapCache;
    ImageProcessorParams parameters;
    double pan;
    double tilt;
    double zoom;
    // Follows the three doubles at 80 + 24 = 104. The next two records come one ImageData size
    // apart: 128 and 152 for 24-byte records, 136 and 168 for 32-byte ones.
    ImageData inputImage;
    ImageData outputImage;
    ImageData panoramaImage;
    // Published as one unit by the library: on a boundary of two pointers.
    alignas(2 * sizeof(void*)) OutputImageCallback outputCallback;
    // Has to follow outputCallback directly, since the two form the pair that is published as one
    // unit.
    void* callbackUserData;
    Thread* outputThread;
    Semaphore* processImageSemaphore;
    Semaphore* processPanoramaSemaphore;
    Semaphore* stopSemaphore;
    Semaphore* lockSemaphore;
};

// The layouts of docs/windows.md, as this host's own declarations give them.
enum {
    kImageDataSize = HOST_AT(24, 32),
    kImageDataFields = HOST_AT(21, 25),  // up to and including ownsData
    // Larger than kFieldsEnd because the size is rounded up to the alignment: 204 becomes 208 at
    // alignment 8, and 264 becomes 272 at alignment 16.
    kProcessorSize = HOST_AT(208, 272),
    kProcessorAlign = HOST_AT(8, 16),
    kParametersEnd = HOST_AT(76, 80),  // remapCache and parameters
    kPanOffset = 80,
    kInputOffset = 104,
    kOutputOffset = HOST_AT(128, 136),
    kPanoramaOffset = HOST_AT(152, 168),
    // The panorama record ends at 152 + 24 = 176, already a multiple of 8, or at 168 + 32 = 200,
    // which the 16-byte alignment pushes to 208. Bytes 200 to 207 are therefore padding on x64.
    kCallbackOffset = HOST_AT(176, 208),
    kFieldsEnd = HOST_AT(204, 264)  // the end of lockSemaphore
};
// These stop the build when a changed field alters a size. Two fields of equal size that swap
// places would pass, so RenderWithClasses also compares the record offsets with what the DLL
// returns.
static_assert(sizeof(ImageData) == kImageDataSize, "ImageData");
static_assert(sizeof(ImageProcessorParams) == 72, "ImageProcessorParams");
static_assert(sizeof(ImageProcessor) == kProcessorSize, "ImageProcessor");
static_assert(alignof(ImageProcessor) == kProcessorAlign, "ImageProcessor alignment");

// Placement new, defined here since no standard header supplies it. It hands back the given
// address, so the memory stays the caller's and every object built this way needs an explicit
// destructor call.
void* operator new(size_t, void* place) noexcept { return place; }
// The counterpart the language looks up if a constructor throws during placement new. There is
// nothing to free, because the operator above allocated nothing.
void operator delete(void*, void*) noexcept {}

// ---- Output and checks -----------------------------------------------------
static int failures = 0;

// Counts the characters itself, for lack of a C library, and writes them to standard output, which
// Windows identifies by -11. The terminating zero is not written.
static void Write(const char* text) {
    unsigned long n = 0, written = 0;
    while (text[n]) ++n;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, n, &written, nullptr);
}

// Overwrites the eight zeros from the right: digit i, counted from the lowest, goes to b[9 - i].
// For 0x1a, 'a' lands in b[9] and '1' in b[8], giving 0x0000001a.
static void WriteHex(uint32_t v) {
    char b[11] = "0x00000000";
    for (int i = 0; i < 8; ++i) b[9 - i] = "0123456789abcdef"[(v >> (4 * i)) & 15];
    Write(b);
}

// A failed check is counted and printed, and the run goes on, so one run reports as many failures
// as it can. Code that would dereference a missing result needs its own test besides. The counter
// is a plain int, so checks belong on the host's thread; OnOutput stores its findings in
// AsyncContext instead.
static void Check(bool ok, const char* what) {
    if (!ok) {
        ++failures;
        Write("FAIL: ");
        Write(what);
        Write("\n");
    }
}

static bool SameBytes(const void* a, const void* b, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

// Every field of two processors, padding left out: member-wise assignment
// need not copy the bytes between fields.
static bool SameFields(const char* a, const char* b) {
    // Half-open byte ranges. They skip the gap before pan, the tail of each image record, any gap
    // before the callback, and the tail of the processor. Gaps inside parameters are still
    // compared, which relies on the record's assignment copying all 72 bytes, as TestRecords
    // checks.
    static const int ranges[][2] = {
        {0, kParametersEnd},
        {kPanOffset, kInputOffset},
        {kInputOffset, kInputOffset + kImageDataFields},
        {kOutputOffset, kOutputOffset + kImageDataFields},
        {kPanoramaOffset, kPanoramaOffset + kImageDataFields},
        {kCallbackOffset, kFieldsEnd},
    };
    for (const auto& r : ranges)
        if (!SameBytes(a + r[0], b + r[0], static_cast<size_t>(r[1] - r[0]))) return false;
    return true;
}

// The 32-bit FNV-1a hash: each byte is XORed in first, then the product wraps modulo 2^32.
// Rendered images are compared between passes by this one number; an empty input returns the
// starting constant.
static uint32_t Fnv1a(const unsigned char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Returns zeroed raw memory from the process heap. No constructor runs, so objects placed here are
// built with placement new and destroyed explicitly before Release.
static void* Allocate(size_t n) { return HeapAlloc(GetProcessHeap(), 8 /* HEAP_ZERO_MEMORY */, n); }
static void Release(void* p) { HeapFree(GetProcessHeap(), 0, p); }

// ---- The scene -------------------------------------------------------------
enum {
    // A row holds 160 * 3 = 480 pixel bytes plus 4 of padding, so the frame takes 484 * 120 =
    // 58080 bytes. A stride different from width times pixel size shows up code that confuses the
    // two.
    kInW = 160, kInH = 120, kBpp = 24, kInStride = 484,  // 4 bytes of row padding
    // View rows are unpadded: 64 * 3 = 192 bytes, or 192 * 48 = 9216 for the image.
    kViewW = 64, kViewH = 48, kViewStride = kViewW * 3,
    kPanoW = 128, kPanoH = 24, kPanoStride = kPanoW * 3
};

// Sets every field, so nothing depends on the constructor's defaults, and both faces get the same
// record, without which their checksums could not be compared. The circle fits inside the frame: x
// runs from 24 to 136 and y from 4 to 116. The view caches its map and the panorama does not, and
// their interpolation values differ, so both settings of each are exercised.
static void Configure(ImageProcessorParams& p) {
    p.inputWidth = kInW;
    p.inputHeight = kInH;
    p.inputStride = kInStride;
    p.inputBitsPerPixel = kBpp;
    p.centerX = 80;
    p.centerY = 60;
    p.radius = 56;
    p.allocateInput = true;
    p.outputWidth = kViewW;
    p.outputHeight = kViewH;
    p.outputStride = kViewStride;
    p.allocateOutput = true;
    p.cacheOutputMap = true;
    p.outputInterpolation = 1;
    p.panoramaWidth = kPanoW;
    p.panoramaHeight = kPanoH;
    p.panoramaStride = kPanoStride;
    p.allocatePanorama = true;
    p.cachePanoramaMap = false;
    p.panoramaInterpolation = 0;
}

// A fixed pattern that depends on position, so shifted or swapped pixels change the checksums.
// Padding bytes are filled as well, because later comparisons cover whole rows. At x = 5, y = 1
// the value is 35 + 13 + (1 ^ 1) = 48.
static void FillFrame(unsigned char* frame) {
    for (int y = 0; y < kInH; ++y)
        for (int x = 0; x < kInStride; ++x)
            frame[y * kInStride + x] = static_cast<unsigned char>((x * 7 + y * 13 + ((x / 3) ^ y)) & 255);
}

// Checksums of one pass. Only passes with the same frame, parameters and final pan, tilt and zoom
// can be expected to agree.
struct Results {
    uint32_t view;
    uint32_t panorama;
};

// ---- Calls with a stack aligned to 4 but not to 8 -------------------------
#if !HOST_X64
// On entry to the callee ESP + 4 is 4 modulo 8: any code in the DLL that
// assumed the 16-byte alignment of GCC's own 32-bit convention would fault
// on its first aligned spill.
static void CallStdcallMisaligned(void* fn, void* arg) {
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $8, %%esp\n\t"
        "pushl %1\n\t"
        "call *%0\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "b"(fn), "D"(arg)
        : "eax", "ecx", "edx", "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
          "xmm7");
}

// Here this travels in ECX and nothing is pushed, so subtracting 4 leaves ESP at 12 modulo 16 at
// the call and 8 on entry. It suits only members without further arguments, since none is put on
// the stack.
static void CallThiscallMisaligned(void* fn, void* self) {
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $4, %%esp\n\t"
        "movl %1, %%ecx\n\t"
        "call *%0\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "b"(fn), "D"(self)
        : "eax", "ecx", "edx", "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
          "xmm7");
}

// Runs an exported constructor by hand and returns what it left in EAX.
static void* CallConstructor(void* fn, void* self) {
    void* result;
    __asm__ volatile("call *%2" : "=a"(result), "+c"(self) : "r"(fn) : "edx", "memory", "cc");
    return result;
}
#else
// The x64 convention keeps the stack 16-byte aligned at every call, and a
// constructor is called like a function of this (in RCX) that returns RAX.
static void CallStdcallMisaligned(void* fn, void* arg) { reinterpret_cast<void (*)(void*)>(fn)(arg); }
// Makes a plain call despite its name, so the shared test code can use the same helper on both
// targets.
static void CallThiscallMisaligned(void* fn, void* self) { reinterpret_cast<void (*)(void*)>(fn)(self); }
static void* CallConstructor(void* fn, void* self) { return reinterpret_cast<void* (*)(void*)>(fn)(self); }
#endif

// Finds the module that the import library has already caused to be loaded. This call does not
// raise the module's reference count, so there is nothing to release.
static HANDLE Dll() { return GetModuleHandleA("hemiview.dll"); }

// header_names.cpp: every member as the public header declares it.
extern "C" void* const* HemiviewHeaderMembers();

// ---- Records ---------------------------------------------------------------
static void TestRecords() {
    // Constructors leave this in EAX (RAX).
    static const char* const ctors[] = {HOST_AT("??0ImageData@@QAE@XZ", "??0ImageData@@QEAA@XZ"),
                                        HOST_AT("??0ImageProcessorParams@@QAE@XZ", "??0ImageProcessorParams@@QEAA@XZ")};
    // Large enough for either record, 72 bytes being the bigger of the two, and used for both in
    // turn.
    alignas(8) unsigned char place[72];
    for (const char* name : ctors) {
        void* fn = GetProcAddress(Dll(), name);
        Check(fn != nullptr, name);
        // Guarded because Check does not stop the run: calling a null address would end the
        // process before the remaining checks.
        if (fn) Check(CallConstructor(fn, place) == place, "an exported constructor returns this in " HOST_RESULT);
    }

    ImageData onStack;
    Check(onStack.width == 0 && onStack.height == 0 && onStack.stride == 0 && onStack.bitsPerPixel == 0 &&
              onStack.data == nullptr && !onStack.ownsData,
          "ImageData constructed empty on the host's stack");
    // The geometry has to be set before InitData, which takes no arguments and can size the buffer
    // only from these fields: 12 bytes by 3 rows, the 36 bytes filled below.
    onStack.width = 4;
    onStack.height = 3;
    onStack.stride = 12;
    onStack.bitsPerPixel = 24;
    onStack.InitData();
    Check(onStack.data != nullptr && onStack.ownsData, "InitData allocates");
    for (int i = 0; i < 36; ++i) onStack.data[i] = static_cast<unsigned char>(i);

    // Construction and release are separate steps here, as the host's allocator knows nothing of
    // the class. The destructor call and Release further down mirror this pair in reverse.
    ImageData* onHeap = static_cast<ImageData*>(Allocate(sizeof(ImageData)));
    new (onHeap) ImageData();
    onHeap->CopyFrom(onStack);
    Check(onHeap->ownsData && onHeap->data != onStack.data && SameBytes(onHeap->data, onStack.data, 36) &&
              onHeap->bitsPerPixel == 24,
          "CopyFrom into a record on the host's heap");
    // Assignment shares the buffer, unlike CopyFrom, which made a new one. Both records then claim
    // to own the same memory, so one claim has to be withdrawn before either is cleaned up.
    ImageData alias;
    ImageData& assigned = (alias = *onHeap);
    Check(&assigned == &alias && alias.data == onHeap->data && alias.ownsData, "ImageData assignment returns the object");
    alias.ownsData = false;  // one owner only
    alias.DeleteData();
    Check(alias.data == nullptr && onHeap->data != nullptr, "DeleteData on a borrowing record forgets the pointer");
    onHeap->ReInitData();
    Check(onHeap->data != nullptr && onHeap->ownsData, "ReInitData");
    onHeap->~ImageData();
    Release(onHeap);

    ImageProcessorParams a;
    ImageProcessorParams b;
    Configure(a);
    ImageProcessorParams& r = (b = a);
    // Comparing raw bytes includes the padding, such as the three bytes after allocateInput, so
    // this asks more of the assignment than equal fields.
    Check(&r == &b && SameBytes(&a, &b, sizeof a), "ImageProcessorParams assignment copies 72 bytes, returns the object");
}

// ---- The class face ----------------------------------------------------------
static void RenderWithClasses(ImageProcessor& p, const unsigned char* frame, Results& out, bool misaligned) {
    ImageProcessorParams params;
    Configure(params);
    p.SetParameters(params);
    Check(SameBytes(&p.GetParameters(), &params, sizeof params), "GetParameters equals the record given");
    const char* base = reinterpret_cast<const char*>(&p);
    // Compares addresses computed inside the DLL with the offsets of the host's own declaration,
    // which proves that both sides agree on where the records lie.
    Check(reinterpret_cast<char*>(&p.GetInputImageDirect()) == base + kInputOffset &&
              reinterpret_cast<char*>(&p.GetOutputImageDirect()) == base + kOutputOffset &&
              reinterpret_cast<char*>(&p.GetOutputPanoramaImageDirect()) == base + kPanoramaOffset,
          HOST_AT("the three records lie at offsets 104, 128 and 152", "the three records lie at offsets 104, 136 and 168"));
    Check(p.GetInputImageDirect().width == kInW && p.GetOutputImageDirect().stride == kViewStride &&
              p.GetOutputPanoramaImageDirect().bitsPerPixel == kBpp,
          "SetParameters gives the records their geometry");

    // Started at -1, a value none of the three should have, so a getter that writes nothing is
    // noticed.
    double pan = -1, tilt = -1, zoom = -1;
    p.GetPanTiltZoom(pan, tilt, zoom);
    Check(pan == 0.0 && tilt == 0.0 && zoom == 1.0, "a new processor has pan 0, tilt 0, zoom 1");
    // These values differ from the defaults and from the final ones, so each later setter has to
    // take effect for its check to pass. Equality is exact because the doubles should come back
    // unchanged.
    p.SetPan(35.0);
    p.SetTilt(45.0);
    p.SetZoom(0.75);
    Check(p.GetPan() == 35.0 && p.GetTilt() == 45.0 && p.GetZoom() == 0.75, "single setters and getters");
    p.SetPanTilt(30.0, 40.0);
    // This is the view that gets rendered. RenderWithFlat ends on the same three numbers; change
    // one side only and the checksums of the two faces no longer match.
    p.SetPanTiltZoom(30.0, 40.0, 0.8);
    p.GetPanTiltZoom(pan, tilt, zoom);
    Check(pan == 30.0 && tilt == 40.0 && zoom == 0.8, "SetPanTiltZoom and GetPanTiltZoom");

    // The frame comes in from a record that borrows host memory.
    ImageData in;
    in.width = kInW;
    in.height = kInH;
    in.stride = kInStride;
    in.bitsPerPixel = kBpp;
    // The cast is needed because the field is not const. ownsData stays false from construction,
    // so the record merely borrows the frame.
    in.data = const_cast<unsigned char*>(frame);
    p.InputImage(in);
    Check(p.GetInputImageDirect().data != frame && SameBytes(p.GetInputImageDirect().data, frame, kInStride * kInH),
          "InputImage copies the frame");
    // Detaches the frame before the record is destroyed: the caller still uses it for later passes
    // and releases it itself.
    in.data = nullptr;

    if (misaligned) {
        // The helper needs a bare code address, which a member function pointer does not offer
        // directly, so the member is looked up by its decorated name.
        CallThiscallMisaligned(GetProcAddress(Dll(), HOST_MEMBER(ProcessImage, "QAEXXZ", "QEAAXXZ")), &p);
        CallThiscallMisaligned(GetProcAddress(Dll(), HOST_MEMBER(ProcessPanoramaImage, "QAEXXZ", "QEAAXXZ")), &p);
    } else {
        p.ProcessImage();
        p.ProcessPanoramaImage();
    }

    // The view is copied into host memory, the panorama into a record that
    // the library fills with a buffer of its own.
    unsigned char* viewBytes = static_cast<unsigned char*>(Allocate(kViewStride * kViewH));
    ImageData view;
    view.width = kViewW;
    view.height = kViewH;
    view.stride = kViewStride;
    view.bitsPerPixel = kBpp;
    view.data = viewBytes;
    p.OutputImage(view);
    Check(view.data == viewBytes && !view.ownsData, "OutputImage fills a borrowed buffer of the same size");
    Check(SameBytes(viewBytes, p.GetOutputImageDirect().data, kViewStride * kViewH), "OutputImage copies the view");
    out.view = Fnv1a(viewBytes, kViewStride * kViewH);
    // The record must forget the buffer before it is released, or its destructor would run with a
    // dangling pointer.
    view.data = nullptr;
    Release(viewBytes);

    // Left empty on purpose: with no geometry and no buffer given, the library has to supply both.
    ImageData panorama;
    p.OutputPanoramaImage(panorama);
    Check(panorama.ownsData && panorama.width == kPanoW && panorama.height == kPanoH, "OutputPanoramaImage allocates");
    out.panorama = Fnv1a(panorama.data, kPanoStride * kPanoH);
}

// Written by the callback on the worker thread and read by the host. No lock is needed as long as
// the callback fills everything before it signals done and the host reads only after a successful
// wait.
struct AsyncContext {
    ImageProcessor* processor;
    HANDLE done;
    unsigned long hostThread;
    int calls;
    bool sawPanorama;
    bool argumentsRight;
    bool onWorkerThread;
    uint32_t checksum;
};

static void __stdcall OnOutput(ImageProcessor* processor, ImageData* image, bool isPanorama, void* userData) {
    AsyncContext* c = static_cast<AsyncContext*>(userData);
    ++c->calls;
    c->sawPanorama = isPanorama;
    // Compares with the id recorded by the host, since a callback made directly from the notifying
    // call would run on the host's own thread.
    c->onWorkerThread = GetCurrentThreadId() != c->hostThread;
    // The callback should receive the processor's own record, not a copy, so the pointer itself is
    // compared.
    ImageData* expected = isPanorama ? &processor->GetOutputPanoramaImageDirect() : &processor->GetOutputImageDirect();
    c->argumentsRight = processor == c->processor && image == expected;
    // Calls that the callback may make: a copy, a getter, a view setter.
    ImageData copy;
    if (isPanorama)
        processor->OutputPanoramaImage(copy);
    else
        processor->OutputImage(copy);
    // Hashes the copy by its own stride and height, so wrong geometry changes the result too. The
    // cast widens the product before it is passed as a size.
    c->checksum = Fnv1a(copy.data, static_cast<size_t>(copy.stride) * copy.height);
    // Writes back the value just read: this exercises a setter from inside the callback while
    // leaving the view, and so the next checksum, unchanged.
    processor->SetPan(processor->GetPan());
    // Has to stay last, because the host may read the context as soon as the event is set.
    SetEvent(c->done);
}

// Waits at most 10000 ms, so a callback that never comes becomes a failed check, not a hang. Zero
// means the event was signalled. On false the context must not be read, as it may be unfilled or
// still being written.
static bool WaitFor(AsyncContext& c, const char* what) {
    if (WaitForSingleObject(c.done, 10000) != 0) {
        Check(false, what);
        return false;
    }
    return true;
}

// Needs a processor that has already rendered synchronously, with expected holding those
// checksums. The callback stays registered with the address of the local context, so the processor
// must not be notified again after this returns.
static void RenderAsyncWithClasses(ImageProcessor& p, const Results& expected) {
    // The initializers follow the field order of AsyncContext. The event starts unset and resets
    // itself after each successful wait, so one signal satisfies exactly one wait and the event
    // serves both requests.
    AsyncContext c = {&p, CreateEventW(nullptr, 0, 0, nullptr), GetCurrentThreadId(), 0, false, false, false, 0};
    p.SetOutputImageCallback(&OnOutput, &c);
    p.NotifyProcessImage();
    if (WaitFor(c, "the callback for a view came within 10 s")) {
        Check(c.argumentsRight && !c.sawPanorama && c.onWorkerThread, "view callback arguments and thread");
        Check(c.checksum == expected.view, "asynchronous view equals the synchronous one");
    }
    // Requested after the wait for the view, since both callbacks write to the same context.
    p.NotifyProcessPanoramaImage();
    if (WaitFor(c, "the callback for a panorama came within 10 s")) {
        Check(c.argumentsRight && c.sawPanorama, "panorama callback arguments");
        Check(c.checksum == expected.panorama, "asynchronous panorama equals the synchronous one");
    }
    // The destructor stops the worker; no callback is lost or left running.
    CloseHandle(c.done);
}

// ---- The flat face -----------------------------------------------------------
struct Flat {
    // The order of these pointers is a contract: ResolveFlat fills the struct as an array in the
    // order of kFlatNames, and on x64 the header's function table is copied over it. A new
    // function has to go into the same position in all of them, and the counts of 24 must follow.
    // References in the class become pointers here.
    ImageProcessor*(__stdcall* Create)();
    void(__stdcall* Destroy)(ImageProcessor*);
    void(__stdcall* SetParameters)(ImageProcessor*, const ImageProcessorParams*);
    const ImageProcessorParams*(__stdcall* GetParameters)(ImageProcessor*);
    void(__stdcall* SetPan)(ImageProcessor*, double);
    void(__stdcall* SetTilt)(ImageProcessor*, double);
    void(__stdcall* SetZoom)(ImageProcessor*, double);
    void(__stdcall* SetPanTilt)(ImageProcessor*, double, double);
    void(__stdcall* SetPanTiltZoom)(ImageProcessor*, double, double, double);
    double(__stdcall* GetPan)(ImageProcessor*);
    double(__stdcall* GetTilt)(ImageProcessor*);
    double(__stdcall* GetZoom)(ImageProcessor*);
    void(__stdcall* GetPanTiltZoom)(ImageProcessor*, double*, double*, double*);
    void(__stdcall* InputImage)(ImageProcessor*, const ImageData*);
    void(__stdcall* OutputImage)(ImageProcessor*, ImageData*);
    void(__stdcall* OutputPanoramaImage)(ImageProcessor*, ImageData*);
    ImageData*(__stdcall* GetInputImageDirect)(ImageProcessor*);
    ImageData*(__stdcall* GetOutputImageDirect)(ImageProcessor*);
    ImageData*(__stdcall* GetOutputPanoramaImageDirect)(ImageProcessor*);
    void(__stdcall* ProcessImage)(ImageProcessor*);
    void(__stdcall* ProcessPanoramaImage)(ImageProcessor*);
    void(__stdcall* NotifyProcessImage)(ImageProcessor*);
    void(__stdcall* NotifyProcessPanoramaImage)(ImageProcessor*);
    void(__stdcall* SetOutputImageCallback)(ImageProcessor*, OutputImageCallback, void*);
};

// The byte counts follow from the parameters on 32-bit x86, 4 for a pointer and 8 for a double:
// SetPanTiltZoom takes 4 + 3 * 8 = 28, GetPanTiltZoom 4 * 4 = 16. On x64 they are ignored.
static const char* const kFlatNames[24] = {
    HOST_FLAT(Create, 0),
    HOST_FLAT(Destroy, 4),
    HOST_FLAT(SetParameters, 8),
    HOST_FLAT(GetParameters, 4),
    HOST_FLAT(SetPan, 12),
    HOST_FLAT(SetTilt, 12),
    HOST_FLAT(SetZoom, 12),
    HOST_FLAT(SetPanTilt, 20),
    HOST_FLAT(SetPanTiltZoom, 28),
    HOST_FLAT(GetPan, 4),
    HOST_FLAT(GetTilt, 4),
    HOST_FLAT(GetZoom, 4),
    HOST_FLAT(GetPanTiltZoom, 16),
    HOST_FLAT(InputImage, 8),
    HOST_FLAT(OutputImage, 8),
    HOST_FLAT(OutputPanoramaImage, 8),
    HOST_FLAT(GetInputImageDirect, 4),
    HOST_FLAT(GetOutputImageDirect, 4),
    HOST_FLAT(GetOutputPanoramaImageDirect, 4),
    HOST_FLAT(ProcessImage, 4),
    HOST_FLAT(ProcessPanoramaImage, 4),
    HOST_FLAT(NotifyProcessImage, 4),
    HOST_FLAT(NotifyProcessPanoramaImage, 4),
    HOST_FLAT(SetOutputImageCallback, 12),
};

// Looks up every name even after a miss, so each absent one is reported. When it returns false
// some pointers are null and the struct must not be used.
static bool ResolveFlat(Flat& f) {
    static_assert(sizeof(Flat) == sizeof(kFlatNames), "one pointer per name");
    // Works because the struct holds nothing but function pointers, each the size of a void*; the
    // assertion above catches a count that differs from the name table.
    void** slot = reinterpret_cast<void**>(&f);
    bool all = true;
    for (int i = 0; i < 24; ++i) {
        slot[i] = GetProcAddress(Dll(), kFlatNames[i]);
        if (!slot[i]) {
            Check(false, kFlatNames[i]);
            all = false;
        }
    }
#if HOST_X64
    Check(GetProcAddress(Dll(), "_ImageProcessor_Create@0") == nullptr &&
              GetProcAddress(Dll(), "_ImageProcessor_SetPanTiltZoom@28") == nullptr &&
              GetProcAddress(Dll(), "??0ImageProcessor@@QAE@XZ") == nullptr,
          "the 64-bit DLL does not export the 32-bit names");
#else
    Check(GetProcAddress(Dll(), "ImageProcessor_Create") == nullptr &&
              GetProcAddress(Dll(), "ImageProcessor_SetPanTiltZoom") == nullptr,
          "flat functions are not found under their plain names");
#endif
    return all;
}

// Creates and destroys its own processor, so it can be run again with another set of pointers or
// another stack alignment.
static void RenderWithFlat(const Flat& f, const unsigned char* frame, Results& out, bool misaligned) {
    f.Destroy(nullptr);  // accepted, no effect
    ImageProcessor* p = f.Create();
    Check(p != nullptr, "ImageProcessor_Create");
    double pan = -1, tilt = -1, zoom = -1;
    f.GetPanTiltZoom(p, &pan, &tilt, &zoom);
    Check(pan == 0.0 && tilt == 0.0 && zoom == 1.0 && f.GetPan(p) == 0.0 && f.GetTilt(p) == 0.0 && f.GetZoom(p) == 1.0,
          "a new flat processor has pan 0, tilt 0, zoom 1");

    ImageProcessorParams params;
    Configure(params);
    if (misaligned)
        CallStdcallMisaligned(reinterpret_cast<void*>(f.Destroy), nullptr);
    f.SetParameters(p, &params);
    Check(SameBytes(f.GetParameters(p), &params, sizeof params), "ImageProcessor_GetParameters equals the record given");

    // Three different values, none a default, so a setter that writes to the wrong field is
    // caught.
    f.SetPan(p, 1.0);
    f.SetTilt(p, 2.0);
    f.SetZoom(p, 3.0);
    Check(f.GetPan(p) == 1.0 && f.GetTilt(p) == 2.0 && f.GetZoom(p) == 3.0, "flat single setters");
    f.SetPanTilt(p, 30.0, 40.0);
    f.SetZoom(p, 0.8);
    f.GetPanTiltZoom(p, &pan, &tilt, &zoom);
    Check(pan == 30.0 && tilt == 40.0 && zoom == 0.8, "flat SetPanTilt, SetZoom, GetPanTiltZoom");
    f.SetPanTiltZoom(p, 10.0, 20.0, 2.0);
    f.GetPanTiltZoom(p, &pan, &tilt, &zoom);
    Check(pan == 10.0 && tilt == 20.0 && zoom == 2.0, "flat SetPanTiltZoom round trip");
    // Returns to the view of the class pass after the round trip with other numbers; the checksums
    // are only comparable from here.
    f.SetPanTiltZoom(p, 30.0, 40.0, 0.8);

    // The frame is written straight into the input record.
    ImageData* input = f.GetInputImageDirect(p);
    Check(input == f.GetInputImageDirect(p) && input->data != nullptr, "the input record stays where it is");
    // Copies all 58080 bytes, padding included. The class pass goes through InputImage instead, so
    // equal checksums later also show that both ways of supplying a frame are equivalent.
    for (int i = 0; i < kInStride * kInH; ++i) input->data[i] = frame[i];

    if (misaligned) {
        CallStdcallMisaligned(reinterpret_cast<void*>(f.ProcessImage), p);
        CallStdcallMisaligned(reinterpret_cast<void*>(f.ProcessPanoramaImage), p);
    } else {
        f.ProcessImage(p);
        f.ProcessPanoramaImage(p);
    }
    ImageData view;
    f.OutputImage(p, &view);
    Check(SameBytes(view.data, f.GetOutputImageDirect(p)->data, kViewStride * kViewH), "flat OutputImage");
    out.view = Fnv1a(view.data, kViewStride * kViewH);
    ImageData panorama;
    f.OutputPanoramaImage(p, &panorama);
    Check(SameBytes(panorama.data, f.GetOutputPanoramaImageDirect(p)->data, kPanoStride * kPanoH),
          "flat OutputPanoramaImage");
    out.panorama = Fnv1a(panorama.data, kPanoStride * kPanoH);

    // As in the class pass, one context and one self-resetting event serve both requests, here
    // with the panorama first.
    AsyncContext c = {p, CreateEventW(nullptr, 0, 0, nullptr), GetCurrentThreadId(), 0, false, false, false, 0};
    f.SetOutputImageCallback(p, &OnOutput, &c);
    f.NotifyProcessPanoramaImage(p);
    if (WaitFor(c, "the flat callback for a panorama came within 10 s"))
        Check(c.argumentsRight && c.sawPanorama && c.checksum == out.panorama, "flat asynchronous panorama");
    f.NotifyProcessImage(p);
    if (WaitFor(c, "the flat callback for a view came within 10 s"))
        Check(c.argumentsRight && !c.sawPanorama && c.checksum == out.view, "flat asynchronous view");

    // The processor goes before the event is closed, because it still holds the callback and the
    // address of the context that refers to that event.
    if (misaligned)
        CallStdcallMisaligned(reinterpret_cast<void*>(f.Destroy), p);
    else
        f.Destroy(p);
    CloseHandle(c.done);
}

// Prints the checksums for the reader; passing or failing is decided by the Check calls that
// compare them.
static void Report(const char* face, const Results& r) {
    Write(face);
    Write(": view ");
    WriteHex(r.view);
    Write(" panorama ");
    WriteHex(r.panorama);
    Write("\n");
}

#if HOST_X64
// header_names.cpp: every flat function as the public header declares it,
// linked through the import library, in the order of Flat.
extern "C" void* const* HemiviewHeaderFlatFunctions();
#endif

// Runs all passes in order and ends the process itself, since there is no C runtime to turn a
// return value into an exit code.
extern "C" void HostMain() {
    // One frame serves every pass and is only read after it has been filled, so differing
    // checksums cannot come from differing input.
    unsigned char* frame = static_cast<unsigned char*>(Allocate(kInStride * kInH));
    FillFrame(frame);

    TestRecords();
    void* const* members = HemiviewHeaderMembers();
    // The table carries no length, so this count has to match the list in header_names.cpp: 5
    // members of ImageData, 1 of ImageProcessorParams and 23 of ImageProcessor.
    for (int i = 0; i < 29; ++i) Check(members[i] != nullptr, "a member declared by hemiview.h resolves");

    // Class face, on the stack and on the heap.
    Results stackResults = {0, 0};
    {
        // Raw storage gets no alignment from its element type, so the 8 or 16 bytes that the class
        // demands are requested explicitly.
        alignas(ImageProcessor) unsigned char storage[sizeof(ImageProcessor)];
        ImageProcessor* p = new (storage) ImageProcessor();
        RenderWithClasses(*p, frame, stackResults, false);
        RenderAsyncWithClasses(*p, stackResults);

        // Member-wise assignment: the target shares everything with the
        // source, so the target's own state is put back before it is destroyed.
        ImageProcessor* q = static_cast<ImageProcessor*>(Allocate(sizeof(ImageProcessor)));
        new (q) ImageProcessor();
        unsigned char saved[sizeof(ImageProcessor)];
        // Taken after construction and before the assignment, so it holds the pointers to the
        // target's own resources, which the assignment is about to overwrite.
        memcpy(saved, q, sizeof saved);
        ImageProcessor& r = (*q = *p);
        const char* target = reinterpret_cast<const char*>(q);
        Check(&r == q && SameFields(target, reinterpret_cast<const char*>(storage)),
              "ImageProcessor assignment copies every field and returns the object");
        memcpy(q, saved, sizeof saved);
        q->~ImageProcessor();
        Release(q);

        // Destroyed after the copy is gone, so the resources that both objects referred to for a
        // while are given up once, by their real owner.
        p->~ImageProcessor();
    }
    // On 32-bit x86 the heap processor is driven with a stack aligned to 4.
    const bool misaligned = !HOST_X64;
    Results heapResults = {0, 0};
    {
        ImageProcessor* p = static_cast<ImageProcessor*>(Allocate(sizeof(ImageProcessor)));
        // Placement new does not align anything, so the allocator has to provide the 8 or 16 bytes
        // itself.
        Check(reinterpret_cast<uintptr_t>(p) % kProcessorAlign == 0, "the process heap aligns a processor");
        new (p) ImageProcessor();
        RenderWithClasses(*p, frame, heapResults, misaligned);
        p->~ImageProcessor();
        Release(p);
    }
    Report("class face (stack)", stackResults);
    Report(misaligned ? "class face (heap, stack aligned to 4)" : "class face (heap)", heapResults);
    Check(stackResults.view == heapResults.view && stackResults.panorama == heapResults.panorama,
          "stack and heap processors render the same bytes");

    Flat flat;
    // A missing name has already been counted as a failure, so the flat passes are skipped to
    // avoid calling through a null pointer.
    if (ResolveFlat(flat)) {
        Results flatResults = {0, 0};
        RenderWithFlat(flat, frame, flatResults, false);
        Report("flat face", flatResults);
        Check(flatResults.view == stackResults.view && flatResults.panorama == stackResults.panorama,
              "both faces render the same bytes");
        Results second = {0, 0};
#if HOST_X64
        // The same functions linked through the import library.
        Flat linked;
        void* const* functions = HemiviewHeaderFlatFunctions();
        void* const* resolved = reinterpret_cast<void* const*>(&flat);
        bool same = true;
        // One mismatch keeps the flag false to the end. Equal addresses mean that taking a
        // function's address through the header yields the DLL's own entry, not a local jump to
        // it.
        for (int i = 0; i < 24; ++i) same = same && functions[i] == resolved[i];
        Check(same, "the import library and GetProcAddress give the same flat functions");
        // Copies the 24 pointers as raw bytes, which is right only while the header's table keeps
        // the order of Flat.
        memcpy(&linked, functions, sizeof linked);
        RenderWithFlat(linked, frame, second, false);
        Report("flat face (import library)", second);
#else
        RenderWithFlat(flat, frame, second, true);
        Report("flat face (stack aligned to 4)", second);
#endif
        // On x64 this compares two ways of linking, on 32-bit x86 two stack alignments; neither
        // may change a byte of the images.
        Check(second.view == flatResults.view && second.panorama == flatResults.panorama,
              "the second flat pass renders the same bytes");
    }

    Release(frame);
    Write(failures == 0 ? "host (" HOST_ARCH "): all checks passed\n" : "host (" HOST_ARCH "): FAILED\n");
    // The exit code is 1 however many checks failed; the number itself is not reported.
    ExitProcess(failures == 0 ? 0 : 1);
}
