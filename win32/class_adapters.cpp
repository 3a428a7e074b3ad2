// Constructors of the exported classes as an MSVC-built host calls them.
//
// Microsoft's ABI has a constructor return the address of the object (in EAX
// on 32-bit x86, in RAX on x86-64), and a caller may use that value instead
// of the pointer it passed in. GCC's constructors return nothing, so the
// export table points the three constructor names at these adapters:
// functions that take the object where a member takes this, run the
// library's constructor on it and return it.
//
// Every other member is exported as GCC compiled it: the destructors and the
// member functions already agree with the Microsoft convention, and the
// assignment operators return the object. On 32-bit x86 that convention is
// __thiscall (this in ECX, arguments on the stack popped by the callee,
// references and pointers in EAX, doubles in ST(0)). On x86-64 there is one
// convention for members and free functions alike (this in RCX as the first
// argument, results in RAX or XMM0), so the adapters are plain functions.
#include <new>

#include "hemiview.h"

#if defined(__i386__)
#define HEMIVIEW_THISCALL __attribute__((thiscall))
#else
#define HEMIVIEW_THISCALL
#endif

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
