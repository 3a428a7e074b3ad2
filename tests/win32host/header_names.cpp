// Compiled as Microsoft-ABI code and linked into the host: takes the address
// of every member that the public header declares, so each one must resolve,
// under the decorated name the compiler derives from hemiview.h, against the
// import library made from the DLL's export table.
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

// Constructors and destructors cannot have their address taken: run them.
extern "C" void HemiviewHeaderLifetimes(void* place) {
    static_cast<ImageData*>(::new (place) ImageData())->~ImageData();
    static_cast<ImageProcessorParams*>(::new (place) ImageProcessorParams())->~ImageProcessorParams();
    static_cast<ImageProcessor*>(::new (place) ImageProcessor())->~ImageProcessor();
}
