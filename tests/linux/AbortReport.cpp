// A test program that aborts ("pure virtual method called", a failed std::terminate, an
// assertion in the plug-in) or crashes prints the stack of the thread that did before it
// ends, and loses none of GoogleTest's output on the way: ctest shows what it had printed,
// so a rare abort or crash under load says where it came from. The sanitizer builds print
// their own stacks (handle_abort=1) and keep their handlers.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

#if ! KESTRUNE_SANITIZED
namespace
{
void writeError (const char* text)
{
    const auto written = write (STDERR_FILENO, text, std::strlen (text));
    (void) written;
}

const int reportedSignals[] = { SIGABRT, SIGSEGV, SIGBUS };

void reportAbort (int signal)
{
    writeError (signal == SIGABRT ? "\nabort:" : "\ncrash:");
    writeError (" the stack of the thread that stopped the program (addresses in the plug-in as module offsets)\n");
    void* frames[64];
    backtrace_symbols_fd (frames, backtrace (frames, 64), STDERR_FILENO);
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

[[maybe_unused]] const bool installed = []
{
    // Line by line: an abort keeps everything printed before it.
    std::setvbuf (stdout, nullptr, _IOLBF, BUFSIZ);
    // The first backtrace() loads the unwinder; done here, not in the handler.
    void* frame = nullptr;
    backtrace (&frame, 1);
    for (const int signal : reportedSignals)
        std::signal (signal, reportAbort);
    return true;
}();
} // namespace
#endif
