// A global operator new with a budget, as a host with limited memory has one.
// While armed, a request beyond the per-allocation limit, or one that would
// take the bytes live beyond the live limit, raises std::bad_alloc (or gives
// null from the non-throwing forms) instead of reaching the system allocator.
#pragma once

#include <cstddef>

namespace hvfuzz {

constexpr size_t kMaxAllocation = size_t{64} << 20;
constexpr size_t kMaxLive = size_t{256} << 20;

// Arms the budget for the lifetime of the object; the bytes live when it was
// armed do not count against it.
class AllocationBudget {
public:
    AllocationBudget();
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;
};

// Whether a request of this many bytes would be refused now.
bool WouldRefuse(size_t bytes);

}  // namespace hvfuzz
