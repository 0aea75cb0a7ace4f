#pragma once

// The errors kestrune-render stops on; main turns each into one line on stderr and an exit
// code. They are thrown, never acted on where they arise, so that everything the tool has
// loaded (the plug-in, its threads, JUCE itself) is shut down in order before it exits.

#include <stdexcept>
#include <string>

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

/** Any other reason to stop, with its own exit code (3: no plug-in, 4: unreadable input). */
struct Failure : std::runtime_error
{
    Failure (int exitCode, const std::string& message)
        : std::runtime_error (message)
        , code (exitCode)
    {
    }

    int code;
};
} // namespace render
