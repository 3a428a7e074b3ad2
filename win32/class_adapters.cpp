// Constructors of the exported classes as an MSVC-built host calls them.
//
// Microsoft's 32-bit x86 ABI has a constructor return the address of the
// object in EAX, and a caller may use that value instead of the pointer it
// passed in ECX. GCC's constructors return nothing, so the export table points
// the three constructor names at these adapters: __thiscall functions that
// take the object in ECX, run the library's constructor on it and return it.
//
// Every other member is exported as GCC compiled it: the destructors and the
// member functions already agree with the Microsoft convention (this in ECX,
// arguments on the stack popped by the callee, references and pointers in
// EAX, doubles in ST(0)), and the assignment operators return the object.
#include <new>

#include "hemiview.h"

#define HEMIVIEW_THISCALL __attribute__((thiscall))

extern "C" {

HEMIVIEW_THISCALL ImageData* hemiview_ImageData_Construct(ImageData* self) {
    return ::new (static_cast<void*>(self)) ImageData();
}

HEMIVIEW_THISCALL ImageProcessorParams* hemiview_ImageProcessorParams_Construct(ImageProcessorParams* self) {
    return ::new (static_cast<void*>(self)) ImageProcessorParams();
}

// A failure of the constructor (allocation, semaphore creation) passes out of
// here unchanged; the constructor has already released what it had made.
HEMIVIEW_THISCALL ImageProcessor* hemiview_ImageProcessor_Construct(ImageProcessor* self) {
    return ::new (static_cast<void*>(self)) ImageProcessor();
}

}  // extern "C"
