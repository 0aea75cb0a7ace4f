#pragma once

// The errors kestrune-render stops on; main turns each into one line on stderr and an exit code.

#include <stdexcept>

namespace render
{
/** Bad arguments: exit code 2. */
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** An output that cannot be written: exit code 1. */
struct WriteError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
} // namespace render
