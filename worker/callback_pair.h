// The output callback and its user pointer, read and written as one unit.
//
// SetOutputImageCallback writes the pair on a host thread while the worker
// reads it without the processor lock, so the two fields are accessed only as
// one atomic value twice the width of a pointer: a reader sees the old pair or
// the new one, never one field of each.
#pragma once

#include "hemiview.h"

namespace hemiview::processor {

struct CallbackPair {
    OutputImageCallback callback;
    void* userData;
};

// The storage of a pair: the callback field, followed directly by the user
// pointer, on a boundary of twice the pointer size (the owner checks this).
CallbackPair LoadCallbackPair(OutputImageCallback* storage);
void StoreCallbackPair(OutputImageCallback* storage, CallbackPair pair);

}  // namespace hemiview::processor
