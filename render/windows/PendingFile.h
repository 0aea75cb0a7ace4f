#pragma once

// Outputs written under a temporary name beside their target and renamed into place only
// when complete (Windows). Until then the temporary file is listed here, so that a failure
// or Ctrl-C removes it and leaves an existing target as it was.

#include "../Errors.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>
#include <string>

#include <windows.h>

namespace render
{
namespace pending
{
// Fixed storage, so that the console's Ctrl-C handler reads it without allocating.
inline constexpr int slots = 2;
inline wchar_t paths[slots][MAX_PATH * 2];
inline std::atomic<int> used[slots];

/** Removes every temporary file not yet renamed into place. */
inline void removeAll() noexcept
{
    for (int i = 0; i < slots; ++i)
        if (used[i].exchange (0) != 0)
            ::DeleteFileW (paths[i]);
}

inline BOOL WINAPI onConsoleEvent (DWORD)
{
    removeAll();
    return FALSE; // then end the program as the event would have
}

/** Ctrl-C, Ctrl-Break and closing the console remove the temporary files first. */
inline void installSignalHandlers()
{
    ::SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}
} // namespace pending

inline std::string reason (DWORD error)
{
    wchar_t* text = nullptr;
    ::FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                      nullptr, error, 0, (LPWSTR) &text, 0, nullptr);
    const auto message = text != nullptr ? juce::String (text).trim().toStdString() : "error " + std::to_string (error);
    ::LocalFree (text);
    return message;
}

class PendingFile
{
public:
    /** Creates an empty temporary file beside `target`, creating the target's folder if needed. */
    explicit PendingFile (const juce::File& target)
        : target (target)
    {
        const auto folder = target.getParentDirectory();
        if (const auto made = folder.createDirectory(); made.failed())
            throw WriteError ("cannot write '" + target.getFullPathName().toStdString() +
                              "': " + made.getErrorMessage().toStdString());

        for (slot = 0; slot < pending::slots && pending::used[slot] != 0; ++slot)
        {
        }
        jassert (slot < pending::slots);

        for (int attempt = 0;; ++attempt)
        {
            const auto name = folder
                                  .getChildFile ("." + target.getFileName() + "." +
                                                 juce::String::toHexString (juce::Random::getSystemRandom().nextInt()))
                                  .getFullPathName();
            if ((size_t) name.length() >= std::size (pending::paths[slot]))
                throw WriteError ("cannot write '" + target.getFullPathName().toStdString() +
                                  "': the name is too long");
            name.copyToUTF16 ((juce::CharPointer_UTF16::CharType*) pending::paths[slot], sizeof (pending::paths[slot]));
            const auto handle = ::CreateFileW (pending::paths[slot], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE)
            {
                ::CloseHandle (handle);
                break;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
                throw WriteError ("cannot write '" + target.getFullPathName().toStdString() +
                                  "': " + reason (::GetLastError()));
        }
        pending::used[slot] = 1;
        temporary = juce::File (juce::String (pending::paths[slot]));
    }

    ~PendingFile()
    {
        if (pending::used[slot].exchange (0) != 0)
            ::DeleteFileW (pending::paths[slot]);
    }

    /** The file to write to. */
    const juce::File& file() const { return temporary; }

    /** Renames the complete file into place, replacing the target. */
    void commit()
    {
        if (! ::MoveFileExW (pending::paths[slot], target.getFullPathName().toWideCharPointer(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw WriteError ("cannot write '" + target.getFullPathName().toStdString() +
                              "': " + reason (::GetLastError()));
        pending::used[slot] = 0;
    }

private:
    juce::File target, temporary;
    int slot = 0;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};
} // namespace render
