/*
 * preload_shim.c - loaded with LD_PRELOAD into a program run by
 * `corvex-sim run`: every open (or fopen) of exactly the reader's device path
 * ("/dev/ttyUSB0", or $CORVEX_SIM_DEVICE) opens the simulator's
 * pseudo-terminal ($CORVEX_SIM_PORT) instead. Every other path, and every
 * open while $CORVEX_SIM_PORT is unset, goes through untouched. The program
 * itself is not changed and needs no privileges.
 *
 * With $CORVEX_SIM_ADAPTER (the directory of the simulator's adapter model,
 * adapter.hpp) the shim also plays the adapter's driver for the
 * pseudo-terminal: TIOCGSERIAL and TIOCSSERIAL on it read and write the
 * flags word in the directory's serial_flags, and opens of its sysfs
 * entries (/sys/dev/char/MAJOR:MINOR/device/...) open the directory's
 * usb/interface/port/... instead, so that the program's low latency, asked
 * either way, reaches the model.
 */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

int open(const char *path, int flags, ...);
int open64(const char *path, int flags, ...);
int openat(int dirfd, const char *path, int flags, ...);
int openat64(int dirfd, const char *path, int flags, ...);
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
FILE *fopen64(const char *path, const char *mode);
FILE *freopen64(const char *path, const char *mode, FILE *stream);

int ioctl(int fd, unsigned long request, ...);

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef FILE *(*fopen_fn)(const char *, const char *);
typedef FILE *(*freopen_fn)(const char *, const char *, FILE *);

/* The adapter's directory, or NULL without one. */
static const char *adapter_dir(void) {
    const char *dir = getenv("CORVEX_SIM_ADAPTER");
    return dir != NULL && dir[0] != '\0' ? dir : NULL;
}

/* The pseudo-terminal's device number; 0 when there is none. */
static dev_t port_device(void) {
    const char *port = getenv("CORVEX_SIM_PORT");
    struct stat st;
    if (port == NULL || port[0] == '\0' || stat(port, &st) != 0) {
        return 0;
    }
    return st.st_rdev;
}

/* Whether the adapter refuses the host's low latency (--adapter=...,fixed):
 * its directory holds a file `fixed`. */
static int adapter_fixed(void) {
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/fixed", adapter_dir());
    return n > 0 && (size_t)n < sizeof path && access(path, F_OK) == 0;
}

/* A path of the pseudo-terminal's sysfs entries, in the adapter's
 * directory: into `buf`, or NULL when `path` is not one. */
static const char *sysfs_entry(const char *path, char *buf, size_t size) {
    const char *dir = adapter_dir();
    char prefix[64];
    int n;
    dev_t device;
    if (dir == NULL || strncmp(path, "/sys/dev/char/", 14) != 0 ||
        (device = port_device()) == 0) {
        return NULL;
    }
    n = snprintf(prefix, sizeof prefix, "/sys/dev/char/%u:%u/device/",
                 major(device), minor(device));
    if (n <= 0 || strncmp(path, prefix, (size_t)n) != 0) {
        return NULL;
    }
    n = snprintf(buf, size, "%s/usb/interface/port/%s", dir, path + n);
    return n > 0 && (size_t)n < size ? buf : NULL;
}

/* The path to open instead of `path` (`buf` holds it when it is made), or
 * NULL with errno EACCES for a sysfs entry a fixed adapter will not let
 * the host write. */
static const char *redirect(const char *path, int writing, char *buf,
                            size_t size) {
    const char *port = getenv("CORVEX_SIM_PORT");
    const char *device = getenv("CORVEX_SIM_DEVICE");
    const char *entry;
    if (path == NULL || port == NULL || port[0] == '\0') {
        return path;
    }
    if (device == NULL || device[0] == '\0') {
        device = "/dev/ttyUSB0";
    }
    if (strcmp(path, device) == 0) {
        return port;
    }
    entry = sysfs_entry(path, buf, size);
    if (entry != NULL && writing && adapter_fixed()) {
        errno = EACCES;
        return NULL;
    }
    return entry != NULL ? entry : path;
}

static int opens_for_writing(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY;
}

static int mode_writes(const char *mode) {
    return mode != NULL &&
           (strchr(mode, 'w') != NULL || strchr(mode, 'a') != NULL ||
            strchr(mode, '+') != NULL);
}

/* The mode argument exists only when the flags ask for a new file. */
static int wants_mode(int flags) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        return 1;
    }
#endif
    return (flags & O_CREAT) != 0;
}

/* dlsym hands out object pointers; ISO C has no cast to a function
 * pointer, so the bits are copied. */
static void *next_symbol(const char *name) {
    void *sym = dlsym(RTLD_NEXT, name);
    if (sym == NULL) {
        errno = ENOSYS;
    }
    return sym;
}

static int call_open(const char *name, const char *path, int flags,
                     mode_t mode) {
    void *sym = next_symbol(name);
    char buf[PATH_MAX];
    open_fn fn;
    if (sym == NULL) {
        return -1;
    }
    memcpy(&fn, &sym, sizeof fn);
    path = redirect(path, opens_for_writing(flags), buf, sizeof buf);
    return path != NULL ? fn(path, flags, mode) : -1;
}

static int call_openat(const char *name, int dirfd, const char *path, int flags,
                       mode_t mode) {
    void *sym = next_symbol(name);
    char buf[PATH_MAX];
    openat_fn fn;
    if (sym == NULL) {
        return -1;
    }
    memcpy(&fn, &sym, sizeof fn);
    path = redirect(path, opens_for_writing(flags), buf, sizeof buf);
    return path != NULL ? fn(dirfd, path, flags, mode) : -1;
}

#define TAKE_MODE(flags, mode)                                                 \
    do {                                                                       \
        if (wants_mode(flags)) {                                               \
            va_list args;                                                      \
            va_start(args, flags);                                             \
            mode = (mode_t)va_arg(args, int);                                  \
            va_end(args);                                                      \
        }                                                                      \
    } while (0)

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return call_open("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return call_open("open64", path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return call_openat("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return call_openat("openat64", dirfd, path, flags, mode);
}

/* The fortified entry points take no mode (a new file needs the plain
 * call), so the redirected call goes to the plain one of the same width. */
int __open_2(const char *path, int flags) {
    return call_open("open", path, flags, 0);
}

int __open64_2(const char *path, int flags) {
    return call_open("open64", path, flags, 0);
}

int __openat_2(int dirfd, const char *path, int flags) {
    return call_openat("openat", dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    return call_openat("openat64", dirfd, path, flags, 0);
}

/* glibc's stdio opens through an internal entry point, not through open. */
static FILE *call_fopen(const char *name, const char *path, const char *mode) {
    void *sym = next_symbol(name);
    char buf[PATH_MAX];
    fopen_fn fn;
    if (sym == NULL) {
        return NULL;
    }
    memcpy(&fn, &sym, sizeof fn);
    path = redirect(path, mode_writes(mode), buf, sizeof buf);
    return path != NULL ? fn(path, mode) : NULL;
}

static FILE *call_freopen(const char *name, const char *path, const char *mode,
                          FILE *stream) {
    void *sym = next_symbol(name);
    char buf[PATH_MAX];
    freopen_fn fn;
    if (sym == NULL) {
        return NULL;
    }
    memcpy(&fn, &sym, sizeof fn);
    path = redirect(path, mode_writes(mode), buf, sizeof buf);
    return path != NULL ? fn(path, mode, stream) : NULL;
}

FILE *fopen(const char *path, const char *mode) {
    return call_fopen("fopen", path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    return call_fopen("fopen64", path, mode);
}

FILE *freopen(const char *path, const char *mode, FILE *stream) {
    return call_freopen("freopen", path, mode, stream);
}

FILE *freopen64(const char *path, const char *mode, FILE *stream) {
    return call_freopen("freopen64", path, mode, stream);
}

/* The adapter driver's flags word, kept in the directory's serial_flags:
 * the simulator reads it for every reply. Straight system calls, so that
 * nothing here goes through the wrappers above. */
static int flags_path(char *buf, size_t size, const char *suffix) {
    int n = snprintf(buf, size, "%s/serial_flags%s", adapter_dir(), suffix);
    return n > 0 && (size_t)n < size;
}

static int read_flags(int *flags) {
    char path[PATH_MAX];
    char text[32] = {0};
    long fd;
    ssize_t n;
    if (!flags_path(path, sizeof path, "")) {
        return -1;
    }
    fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    n = read((int)fd, text, sizeof text - 1);
    close((int)fd);
    if (n <= 0) {
        return -1;
    }
    *flags = atoi(text);
    return 0;
}

/* Written whole and renamed into place: the simulator never reads half. */
static int write_flags(int flags) {
    char path[PATH_MAX];
    char fresh[PATH_MAX];
    char text[32];
    int length = snprintf(text, sizeof text, "%d\n", flags);
    long fd;
    int ok;
    if (!flags_path(path, sizeof path, "") ||
        !flags_path(fresh, sizeof fresh, ".new")) {
        return -1;
    }
    fd = syscall(SYS_openat, AT_FDCWD, fresh,
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    ok = write((int)fd, text, (size_t)length) == length;
    ok = close((int)fd) == 0 && ok;
    return ok && rename(fresh, path) == 0 ? 0 : -1;
}

/* Whether `fd` is the pseudo-terminal that plays the adapter. */
static int is_adapter_port(int fd) {
    struct stat st;
    dev_t device;
    if (adapter_dir() == NULL || (device = port_device()) == 0 ||
        fstat(fd, &st) != 0) {
        return 0;
    }
    return S_ISCHR(st.st_mode) && st.st_rdev == device;
}

static int serial_settings(unsigned long request, struct serial_struct *s) {
    int flags = 0;
    if (read_flags(&flags) != 0) {
        errno = EIO;
        return -1;
    }
    if (request == TIOCGSERIAL) {
        memset(s, 0, sizeof *s);
        s->type = PORT_16550A;
        s->flags = flags;
        s->baud_base = 24000000; /* FT232R: 3 MBd, 8 samples per bit */
        return 0;
    }
    if (adapter_fixed()) {
        errno = EPERM;
        return -1;
    }
    /* ftdi_sio takes the low-latency bit from anyone; the rest of the
     * flags only from a privileged caller, as the model has no use for
     * them it keeps them as they were. */
    const int low_latency = (int)ASYNC_LOW_LATENCY;
    flags = (flags & ~low_latency) | (s->flags & low_latency);
    return write_flags(flags);
}

int ioctl(int fd, unsigned long request, ...) {
    typedef int (*ioctl_fn)(int, unsigned long, ...);
    va_list args;
    void *arg;
    void *sym;
    ioctl_fn fn;
    va_start(args, request);
    arg = va_arg(args, void *);
    va_end(args);
    if ((request == TIOCGSERIAL || request == TIOCSSERIAL) && arg != NULL &&
        is_adapter_port(fd)) {
        return serial_settings(request, (struct serial_struct *)arg);
    }
    sym = next_symbol("ioctl");
    if (sym == NULL) {
        return -1;
    }
    memcpy(&fn, &sym, sizeof fn);
    return fn(fd, request, arg);
}
