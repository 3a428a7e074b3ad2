// The library's one exception type, thrown by the synchronisation layer when a
// kernel object cannot be made or a lock is built over nothing.
#pragma once

class Exception {
public:
    // The text says what failed; it is not kept, so a catcher learns only the
    // type. The texts the library passes are the ones below.
    explicit Exception(const char* message);
};

namespace hemiview {
constexpr const char kSemaphoreCreationFailed[] = "Error while creating Semaphore.";
constexpr const char kThreadCreationFailed[] = "Error while creating Thread.";
constexpr const char kSingleLockOverNothing[] = "Error while constructing SingleLock.";
constexpr const char kMultiLockOverNothing[] = "Error while constructing MultiLock.";
}  // namespace hemiview
