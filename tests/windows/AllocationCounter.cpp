#include "AllocationCounter.h"

// Windows: the plug-in module links its own C and C++ runtimes, so its allocations never
// reach replacement functions in a test binary. Nothing is replaced and nothing is counted;
// the tests that count say so and are skipped (allocations::available is false).
namespace allocations
{
std::size_t count() noexcept
{
    return 0;
}

Counting::Counting() noexcept
    : start (0)
{
}

Counting::~Counting() = default;

std::size_t Counting::allocations() const noexcept
{
    return 0;
}
} // namespace allocations
