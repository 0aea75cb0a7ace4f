#pragma once

// Outputs written under a temporary name beside their target and renamed into place only
// when complete. Until then the temporary file is listed here, so that a failure, SIGINT
// or SIGTERM removes it and leaves an existing target as it was.

#include "../Errors.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace pending
{
// Fixed storage, so that the signal handler reads it without allocating.
inline constexpr int slots = 2;
inline char paths[slots][PATH_MAX];
inline volatile std::sig_atomic_t used[slots];

/** Removes every temporary file not yet renamed into place. Safe in a signal handler. */
inline void removeAll() noexcept
{
    for (int i = 0; i < slots; ++i)
        if (used[i] != 0)
        {
            ::unlink (paths[i]);
            used[i] = 0;
        }
}

extern "C" inline void onSignal (int signal)
{
    removeAll();
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

/** SIGINT and SIGTERM remove the temporary files, then end the program as they would have. */
inline void installSignalHandlers()
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
}
} // namespace pending

inline std::string reason (int error)
{
    return std::strerror (error);
}

class PendingFile
{
public:
    /** Creates an empty temporary file beside `target`, creating the target's folder if needed. */
    explicit PendingFile (const juce::File& target)
        : target (target)
    {
        const auto folder = target.getParentDirectory();
        std::error_code error;
        std::filesystem::create_directories (folder.getFullPathName().toStdString(), error);
        if (error)
            throw WriteError ("cannot write '" + target.getFullPathName().toStdString() + "': " + error.message());

        for (slot = 0; slot < pending::slots && pending::used[slot] != 0; ++slot)
        {
        }
        jassert (slot < pending::slots);

        auto name = folder.getChildFile ("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
        if (name.size() >= PATH_MAX)
            throw WriteError ("cannot write '" + target.getFullPathName().toStdString() +
                              "': " + reason (ENAMETOOLONG));
        std::strcpy (pending::paths[slot], name.c_str());
        const int fd = ::mkstemp (pending::paths[slot]);
        if (fd < 0)
            throw WriteError ("cannot write '" + target.getFullPathName().toStdString() + "': " + reason (errno));
        pending::used[slot] = 1;

        // mkstemp makes the file private; the finished file gets a new file's usual mode.
        const mode_t mask = ::umask (0);
        ::umask (mask);
        ::fchmod (fd, 0666 & ~mask);
        ::close (fd);
        temporary = juce::File (pending::paths[slot]);
    }

    ~PendingFile()
    {
        if (pending::used[slot] != 0)
        {
            ::unlink (pending::paths[slot]);
            pending::used[slot] = 0;
        }
    }

    /** The file to write to. */
    const juce::File& file() const { return temporary; }

    /** Renames the complete file into place, replacing the target. */
    void commit()
    {
        if (::rename (pending::paths[slot], target.getFullPathName().toRawUTF8()) != 0)
            throw WriteError ("cannot write '" + target.getFullPathName().toStdString() + "': " + reason (errno));
        pending::used[slot] = 0;
    }

private:
    juce::File target, temporary;
    int slot = 0;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};
} // namespace render
