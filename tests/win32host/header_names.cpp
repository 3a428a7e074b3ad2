// Compiled as Microsoft-ABI code and linked into the host: takes the address
// of every member that the public header declares, so each one must resolve,
// under the decorated name the compiler derives from hemiview.h, against the
// import library made from the DLL's export table.
//
// Compiled alone with HEMIVIEW_LIST_FLAT_NAMES it also refers to every flat
// function: its undefined symbols are then the 65 names a Microsoft-ABI host
// of the target expects, which scripts/check-dll-tables.sh compares with the
// DLL's export table. The 64-bit host links those references too; the 32-bit
// import library that llvm-dlltool makes from hemiview.def spells the
// decorated __stdcall names with one more underscore, so 32-bit hosts resolve
// the flat face at run time only.
#include "hemiview.h"

struct ProcessorAccess {
    static void* const* PrivateMembers();
};

void* operator new(size_t, void* place) noexcept;

namespace {

template <typename T>
void* Address(T member) {
    union {
        T member;
        void* address;
    } u;
    u.member = member;
    return u.address;
}

}  // namespace

void* const* ProcessorAccess::PrivateMembers() {
    static void* const members[] = {
        Address(&ImageProcessor::InnerProcessImage),
        Address(&ImageProcessor::InnerProcessPanoramaImage),
        Address(&ImageProcessor::CreateOutputThread),
        Address(&ImageProcessor::DeleteOutputThread),
        Address(&ImageProcessor::InnerOutputThreadFn),
        reinterpret_cast<void*>(&ImageProcessor::OutputThreadFn),
    };
    return members;
}

extern "C" void* const* HemiviewHeaderMembers() {
    static void* const members[] = {
        Address(&ImageData::operator=),
        Address(&ImageData::CopyFrom),
        Address(&ImageData::DeleteData),
        Address(&ImageData::InitData),
        Address(&ImageData::ReInitData),
        Address(&ImageProcessorParams::operator=),
        Address(&ImageProcessor::operator=),
        Address(&ImageProcessor::SetParameters),
        Address(&ImageProcessor::GetParameters),
        Address(&ImageProcessor::SetPan),
        Address(&ImageProcessor::SetTilt),
        Address(&ImageProcessor::SetZoom),
        Address(&ImageProcessor::SetPanTilt),
        Address(&ImageProcessor::SetPanTiltZoom),
        Address(&ImageProcessor::GetPan),
        Address(&ImageProcessor::GetTilt),
        Address(&ImageProcessor::GetZoom),
        Address(&ImageProcessor::GetPanTiltZoom),
        Address(&ImageProcessor::InputImage),
        Address(&ImageProcessor::OutputImage),
        Address(&ImageProcessor::OutputPanoramaImage),
        Address(&ImageProcessor::GetInputImageDirect),
        Address(&ImageProcessor::GetOutputImageDirect),
        Address(&ImageProcessor::GetOutputPanoramaImageDirect),
        Address(&ImageProcessor::ProcessImage),
        Address(&ImageProcessor::ProcessPanoramaImage),
        Address(&ImageProcessor::NotifyProcessImage),
        Address(&ImageProcessor::NotifyProcessPanoramaImage),
        Address(&ImageProcessor::SetOutputImageCallback),
    };
    return members;
}

#if defined(_WIN64) || defined(HEMIVIEW_LIST_FLAT_NAMES)
extern "C" void* const* HemiviewHeaderFlatFunctions() {
    static void* const functions[] = {
        reinterpret_cast<void*>(&ImageProcessor_Create),
        reinterpret_cast<void*>(&ImageProcessor_Destroy),
        reinterpret_cast<void*>(&ImageProcessor_SetParameters),
        reinterpret_cast<void*>(&ImageProcessor_GetParameters),
        reinterpret_cast<void*>(&ImageProcessor_SetPan),
        reinterpret_cast<void*>(&ImageProcessor_SetTilt),
        reinterpret_cast<void*>(&ImageProcessor_SetZoom),
        reinterpret_cast<void*>(&ImageProcessor_SetPanTilt),
        reinterpret_cast<void*>(&ImageProcessor_SetPanTiltZoom),
        reinterpret_cast<void*>(&ImageProcessor_GetPan),
        reinterpret_cast<void*>(&ImageProcessor_GetTilt),
        reinterpret_cast<void*>(&ImageProcessor_GetZoom),
        reinterpret_cast<void*>(&ImageProcessor_GetPanTiltZoom),
        reinterpret_cast<void*>(&ImageProcessor_InputImage),
        reinterpret_cast<void*>(&ImageProcessor_OutputImage),
        reinterpret_cast<void*>(&ImageProcessor_OutputPanoramaImage),
        reinterpret_cast<void*>(&ImageProcessor_GetInputImageDirect),
        reinterpret_cast<void*>(&ImageProcessor_GetOutputImageDirect),
        reinterpret_cast<void*>(&ImageProcessor_GetOutputPanoramaImageDirect),
        reinterpret_cast<void*>(&ImageProcessor_ProcessImage),
        reinterpret_cast<void*>(&ImageProcessor_ProcessPanoramaImage),
        reinterpret_cast<void*>(&ImageProcessor_NotifyProcessImage),
        reinterpret_cast<void*>(&ImageProcessor_NotifyProcessPanoramaImage),
        reinterpret_cast<void*>(&ImageProcessor_SetOutputImageCallback),
    };
    return functions;
}
#endif

// Constructors and destructors cannot have their address taken: run them.
extern "C" void HemiviewHeaderLifetimes(void* place) {
    static_cast<ImageData*>(::new (place) ImageData())->~ImageData();
    static_cast<ImageProcessorParams*>(::new (place) ImageProcessorParams())->~ImageProcessorParams();
    static_cast<ImageProcessor*>(::new (place) ImageProcessor())->~ImageProcessor();
}
