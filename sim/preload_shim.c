/*
 * preload_shim.c - loaded with LD_PRELOAD into a program run by
 * `corvex-sim run`: every open (or fopen) of exactly the reader's device path
 * ("/dev/ttyUSB0", or $CORVEX_SIM_DEVICE) opens the simulator's
 * pseudo-terminal ($CORVEX_SIM_PORT) instead. Every other path, and every
 * open while $CORVEX_SIM_PORT is unset, goes through untouched. The program
 * itself is not changed and needs no privileges.
 */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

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

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef FILE *(*fopen_fn)(const char *, const char *);
typedef FILE *(*freopen_fn)(const char *, const char *, FILE *);

static const char *redirect(const char *path) {
    const char *port = getenv("CORVEX_SIM_PORT");
    const char *device = getenv("CORVEX_SIM_DEVICE");
    if (path == NULL || port == NULL || port[0] == '\0') {
        return path;
    }
    if (device == NULL || device[0] == '\0') {
        device = "/dev/ttyUSB0";
    }
    return strcmp(path, device) == 0 ? port : path;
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
    open_fn fn;
    if (sym == NULL) {
        return -1;
    }
    memcpy(&fn, &sym, sizeof fn);
    return fn(redirect(path), flags, mode);
}

static int call_openat(const char *name, int dirfd, const char *path, int flags,
                       mode_t mode) {
    void *sym = next_symbol(name);
    openat_fn fn;
    if (sym == NULL) {
        return -1;
    }
    memcpy(&fn, &sym, sizeof fn);
    return fn(dirfd, redirect(path), flags, mode);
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
    fopen_fn fn;
    if (sym == NULL) {
        return NULL;
    }
    memcpy(&fn, &sym, sizeof fn);
    return fn(redirect(path), mode);
}

static FILE *call_freopen(const char *name, const char *path, const char *mode,
                          FILE *stream) {
    void *sym = next_symbol(name);
    freopen_fn fn;
    if (sym == NULL) {
        return NULL;
    }
    memcpy(&fn, &sym, sizeof fn);
    return fn(redirect(path), mode, stream);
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
