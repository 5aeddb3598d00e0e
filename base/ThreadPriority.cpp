#include "base/ThreadPriority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

bool LowerThisThreadsPriority() {
#if defined(__linux__)
    // On Linux the nice value is each thread's own, and a new thread takes its creator's.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, thread, 19) == 0;
#else
    return false;
#endif
}
