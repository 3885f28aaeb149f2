/*
 * pcsc_rate.c - how many APDUs per second a C program gets through pcscd
 * and the PC/SC driver: the PC/SC side of the driver's overhead
 * (bench/pcsc_figures.py runs corvex_call_rate's direct rfCosCommand
 * against the same simulated card).
 *
 *   pcsc_rate READER SECONDS
 *
 * connects to READER (a slot name), sends GET CHALLENGE (8 bytes) in a
 * loop and prints "CALLS <calls> <seconds> <cpu seconds>" like
 * corvex_call_rate.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <time.h>

#include <winscard.h>

static double seconds_of(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    double seconds = 0;
    if (argc != 3 || sscanf(argv[2], "%lf", &seconds) != 1) {
        fprintf(stderr, "usage: %s READER SECONDS\n", argv[0]);
        return 2;
    }
    SCARDCONTEXT context;
    SCARDHANDLE card;
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &context) !=
            SCARD_S_SUCCESS ||
        SCardConnect(context, argv[1], SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                     &protocol) != SCARD_S_SUCCESS) {
        fprintf(stderr, "%s: cannot connect to %s\n", argv[0], argv[1]);
        return 1;
    }
    const SCARD_IO_REQUEST *pci =
        protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    static const BYTE challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    long calls = 0;
    const double start = seconds_of(CLOCK_MONOTONIC);
    const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    double elapsed = 0;
    do {
        for (int i = 0; i < 100; ++i) {
            BYTE response[258];
            DWORD length = sizeof response;
            if (SCardTransmit(card, pci, challenge, sizeof challenge, NULL,
                              response, &length) != SCARD_S_SUCCESS ||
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
    SCardDisconnect(card, SCARD_UNPOWER_CARD);
    SCardReleaseContext(context);
    return 0;
}
