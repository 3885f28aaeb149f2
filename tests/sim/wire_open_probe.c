/*
 * wire_open_probe.c - opens the reader's device path in every way the shim
 * wraps and prints, per way, whether the descriptor it got is the
 * simulator's pseudo-terminal. Run by the program tests under corvex-sim.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void report(const char *how, int fd) {
    const char *port = getenv("CORVEX_SIM_PORT");
    char *name = fd >= 0 ? ttyname(fd) : NULL;
    int ok = name != NULL && port != NULL && strcmp(name, port) == 0;
    printf("%s %s\n", how, ok ? "redirected" : "not redirected");
    if (fd >= 0) {
        close(fd);
    }
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "/dev/ttyUSB0";
    FILE *f = NULL;
    report("open", open(path, O_RDWR | O_NOCTTY | O_NONBLOCK));
    report("open64", open64(path, O_RDWR | O_NOCTTY));
    report("openat", openat(AT_FDCWD, path, O_RDWR | O_NOCTTY));
    report("openat64", openat64(AT_FDCWD, path, O_RDWR | O_NOCTTY));
    f = fopen(path, "r+");
    report("fopen", f != NULL ? dup(fileno(f)) : -1);
    if (f != NULL) {
        fclose(f);
    }
    report("other", open("/dev/null", O_RDWR));
    return 0;
}
