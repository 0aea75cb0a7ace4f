/* Loaded (LD_PRELOAD) only into programs that a cross build runs under user-mode emulation.

   JUCE creates its mutexes with priority inheritance, so that the audio thread never waits
   long behind a lower-priority thread. Under Debian 12's qemu-user (7.2) the kernel refuses
   the unlock of such a mutex (FUTEX_UNLOCK_PI fails with EPERM), which would leave a thread
   waiting for it blocked. Under emulation, where no real-time scheduling happens anyway,
   the request is dropped and every mutex is a plain one. The plug-in, its tools and its
   tests are built unchanged; only their emulated runs load this. */
#include <pthread.h>

int pthread_mutexattr_setprotocol (pthread_mutexattr_t* attributes, int protocol)
{
    (void) attributes;
    (void) protocol;
    return 0;
}
