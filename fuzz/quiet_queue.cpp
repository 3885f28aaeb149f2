// quiet_queue.cpp - the line of the exchange fuzz targets answers requests:
// nothing is ever queued when one goes out. The targets write the whole
// line before the call, so the look at the input queue that the library
// takes before its request (FIONREAD) is answered here as that line would
// answer it: empty. Every other ioctl goes to the kernel.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

extern "C" int ioctl(int d, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (request == FIONREAD) {
        *static_cast<int *>(arg) = 0;
        return 0;
    }
    return static_cast<int>(syscall(SYS_ioctl, d, request, arg));
}
