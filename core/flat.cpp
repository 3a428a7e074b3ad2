// The flat face: each function forwards to the member of the same name, a
// pointer argument becoming the member's reference argument.
#include "hemiview.h"

extern "C" {

// The caller owns the result and gives it back through ImageProcessor_Destroy. It starts with
// empty records and renders nothing until SetParameters has completed.
ImageProcessor* HEMIVIEW_STDCALL ImageProcessor_Create(void) { return new ImageProcessor(); }

// Null is allowed, as delete ignores it. The destructor stops the worker before it releases
// anything; pointers obtained from the getters below end here too.
void HEMIVIEW_STDCALL ImageProcessor_Destroy(ImageProcessor* processor) { delete processor; }

// params must not be null, but may be the pointer ImageProcessor_GetParameters returned: the old
// flags are read before the record is overwritten.
void HEMIVIEW_STDCALL ImageProcessor_SetParameters(ImageProcessor* processor, const ImageProcessorParams* params) {
    processor->SetParameters(*params);
}

// Points at the stored record, not a copy, so a later SetParameters changes what the caller sees
// through it.
const ImageProcessorParams* HEMIVIEW_STDCALL ImageProcessor_GetParameters(ImageProcessor* processor) {
    return &processor->GetParameters();
}

void HEMIVIEW_STDCALL ImageProcessor_SetPan(ImageProcessor* processor, double pan) { processor->SetPan(pan); }

void HEMIVIEW_STDCALL ImageProcessor_SetTilt(ImageProcessor* processor, double tilt) { processor->SetTilt(tilt); }

void HEMIVIEW_STDCALL ImageProcessor_SetZoom(ImageProcessor* processor, double zoom) { processor->SetZoom(zoom); }

void HEMIVIEW_STDCALL ImageProcessor_SetPanTilt(ImageProcessor* processor, double pan, double tilt) {
    processor->SetPanTilt(pan, tilt);
}

void HEMIVIEW_STDCALL ImageProcessor_SetPanTiltZoom(ImageProcessor* processor, double pan, double tilt,
                                                    double zoom) {
    processor->SetPanTiltZoom(pan, tilt, zoom);
}

double HEMIVIEW_STDCALL ImageProcessor_GetPan(ImageProcessor* processor) { return processor->GetPan(); }

double HEMIVIEW_STDCALL ImageProcessor_GetTilt(ImageProcessor* processor) { return processor->GetTilt(); }

double HEMIVIEW_STDCALL ImageProcessor_GetZoom(ImageProcessor* processor) { return processor->GetZoom(); }

// All three pointers are written through, so none may be null.
void HEMIVIEW_STDCALL ImageProcessor_GetPanTiltZoom(ImageProcessor* processor, double* pan, double* tilt,
                                                    double* zoom) {
    processor->GetPanTiltZoom(*pan, *tilt, *zoom);
}

void HEMIVIEW_STDCALL ImageProcessor_InputImage(ImageProcessor* processor, const ImageData* frame) {
    processor->InputImage(*frame);
}

// The target takes over the output's geometry. Its buffer is kept when stride x height gives the
// same byte count, so 1920 x 480 is reused for 960 x 960 (both 921600); otherwise the record drops
// it and allocates one of its own.
void HEMIVIEW_STDCALL ImageProcessor_OutputImage(ImageProcessor* processor, ImageData* target) {
    processor->OutputImage(*target);
}

void HEMIVIEW_STDCALL ImageProcessor_OutputPanoramaImage(ImageProcessor* processor, ImageData* target) {
    processor->OutputPanoramaImage(*target);
}

// Gives the live record without copying pixels. Read its data pointer again after SetParameters,
// which replaces the buffer when allocateInput is set.
ImageData* HEMIVIEW_STDCALL ImageProcessor_GetInputImageDirect(ImageProcessor* processor) {
    return &processor->GetInputImageDirect();
}

ImageData* HEMIVIEW_STDCALL ImageProcessor_GetOutputImageDirect(ImageProcessor* processor) {
    return &processor->GetOutputImageDirect();
}

ImageData* HEMIVIEW_STDCALL ImageProcessor_GetOutputPanoramaImageDirect(ImageProcessor* processor) {
    return &processor->GetOutputPanoramaImageDirect();
}

// Renders on the calling thread and returns when the view is done, unlike the Notify functions,
// which only release a semaphore.
void HEMIVIEW_STDCALL ImageProcessor_ProcessImage(ImageProcessor* processor) { processor->ProcessImage(); }

void HEMIVIEW_STDCALL ImageProcessor_ProcessPanoramaImage(ImageProcessor* processor) {
    processor->ProcessPanoramaImage();
}

void HEMIVIEW_STDCALL ImageProcessor_NotifyProcessImage(ImageProcessor* processor) {
    processor->NotifyProcessImage();
}

void HEMIVIEW_STDCALL ImageProcessor_NotifyProcessPanoramaImage(ImageProcessor* processor) {
    processor->NotifyProcessPanoramaImage();
}

// Stores the pair first and then starts the worker, so the thread finds the callback in place.
// userData must stay usable until ImageProcessor_Destroy has stopped the worker.
void HEMIVIEW_STDCALL ImageProcessor_SetOutputImageCallback(ImageProcessor* processor, OutputImageCallback callback,
                                                            void* userData) {
    processor->SetOutputImageCallback(callback, userData);
}

}  // extern "C"
