/*
 * ifd_rate.c - how many APDUs per second the PC/SC driver carries when its
 * entry points are called directly, without pcscd: the driver's own share
 * of the round trip through pcscd (bench/pcsc_figures.py).
 *
 *   ifd_rate DRIVER PORT SECONDS
 *
 * loads DRIVER (libcorvex_ifd.so) as pcscd does, opens the reader on PORT
 * as slot 0, powers its card up, sends GET CHALLENGE (8 bytes) through
 * IFDHTransmitToICC in a loop and prints "CALLS <calls> <seconds> <cpu
 * seconds>" like corvex_call_rate.
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

#include <ifdhandler.h>

static double seconds_of(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

typedef RESPONSECODE (*Create)(DWORD, LPSTR);
typedef RESPONSECODE (*Power)(DWORD, DWORD, PUCHAR, PDWORD);
typedef RESPONSECODE (*Transmit)(DWORD, SCARD_IO_HEADER, PUCHAR, DWORD,
                                 PUCHAR, PDWORD, PSCARD_IO_HEADER);
typedef RESPONSECODE (*Close)(DWORD);

int main(int argc, char **argv) {
    double seconds = 0;
    if (argc != 4 || sscanf(argv[3], "%lf", &seconds) != 1) {
        fprintf(stderr, "usage: %s DRIVER PORT SECONDS\n", argv[0]);
        return 2;
    }
    void *driver = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (driver == NULL) {
        fprintf(stderr, "%s: %s\n", argv[0], dlerror());
        return 1;
    }
    /* POSIX: a function pointer converts through dlsym's object pointer. */
    Create create;
    Power power;
    Transmit transmit;
    Close close_channel;
    *(void **)&create = dlsym(driver, "IFDHCreateChannelByName");
    *(void **)&power = dlsym(driver, "IFDHPowerICC");
    *(void **)&transmit = dlsym(driver, "IFDHTransmitToICC");
    *(void **)&close_channel = dlsym(driver, "IFDHCloseChannel");
    UCHAR atr[MAX_ATR_SIZE];
    DWORD atr_length = sizeof atr;
    if (!create || !power || !transmit || !close_channel ||
        create(0, argv[2]) != IFD_SUCCESS ||
        power(0, IFD_POWER_UP, atr, &atr_length) != IFD_SUCCESS) {
        fprintf(stderr, "%s: cannot power the card up on %s\n", argv[0],
                argv[2]);
        return 1;
    }
    UCHAR challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    SCARD_IO_HEADER send = {1, 0}, receive;
    long calls = 0;
    const double start = seconds_of(CLOCK_MONOTONIC);
    const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    double elapsed = 0;
    do {
        for (int i = 0; i < 100; ++i) {
            UCHAR response[258];
            DWORD length = sizeof response;
            if (transmit(0, send, challenge, sizeof challenge, response,
                         &length, &receive) != IFD_SUCCESS ||
                length != 10) {
                fprintf(stderr, "%s: GET CHALLENGE failed\n", argv[0]);
                return 1;
            }
        }
        calls += 100;
        elapsed = seconds_of(CLOCK_MONOTONIC) - start;
    } while (elapsed < seconds);
    printf("CALLS %ld %.6f %.6f\n", calls, elapsed,
           seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start);
    close_channel(0);
    return 0;
}
