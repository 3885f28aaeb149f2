/*
 * call_rate.c - how many calls of one command per second a C program makes
 * through libcorvex on a reader opened with corvex_open: the C side of the
 * Python binding's overhead (bench/python_calls.py runs the same calls
 * through the corvex package against the same simulator).
 *
 *   call_rate PORT COMMAND SECONDS
 *
 * prints "CALLS <calls> <seconds> <cpu seconds>": the wall time and the
 * process's CPU time of the loop.
 *
 * COMMAND: libver (rfLibver, which sends nothing: the cost of a call
 * alone), beep (rfBeep, a status-only reply), read (rfM1read of block 4, a
 * 16-byte reply, after activation and authentication), apdu (rfCosCommand
 * with GET CHALLENGE to the Type A CPU card, activated first).
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "corvex.h"

static double seconds_of(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int prepare(int reader, const char *command) {
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    static const unsigned char key[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (strcmp(command, "read") == 0) {
        unsigned char uid[CORVEX_MAX_REPLY_DATA];
        unsigned char uid_length = 0;
        if (rfInitType(reader, 0x41) || rfRequest(reader, 0x52, data) ||
            rfAnticoll(reader, 0, uid, &uid_length) ||
            rfSelect(reader, uid, uid_length, data)) {
            return -1;
        }
        return rfM1Authentication2(reader, 0x60, 4, key);
    }
    if (strcmp(command, "apdu") == 0) {
        return rfInitType(reader, 0x41) ||
               rfTypeARst(reader, 0x52, data, &length);
    }
    if (strcmp(command, "beep") == 0 || strcmp(command, "libver") == 0) {
        return 0;
    }
    return -1;
}

static int call(int reader, const char *command) {
    static const unsigned char challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    switch (command[0]) {
    case 'l':
        return rfLibver(reader, data);
    case 'r':
        return rfM1read(reader, 4, data, &length);
    case 'a':
        return rfCosCommand(reader, challenge, (unsigned char)sizeof challenge,
                            data, &length);
    default:
        return rfBeep(reader, 1);
    }
}

int main(int argc, char **argv) {
    double seconds = 0;
    if (argc != 4 || sscanf(argv[3], "%lf", &seconds) != 1) {
        fprintf(stderr, "usage: %s PORT libver|beep|read|apdu SECONDS\n",
                argv[0]);
        return 2;
    }
    int reader = corvex_open(argv[1], 19200);
    if (reader <= 0 || prepare(reader, argv[2]) != 0) {
        fprintf(stderr, "%s: cannot prepare %s on %s\n", argv[0], argv[2],
                argv[1]);
        return 1;
    }
    long calls = 0;
    const double start = seconds_of(CLOCK_MONOTONIC);
    const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    double elapsed = 0;
    do {
        for (int i = 0; i < 100; ++i, ++calls) {
            if (call(reader, argv[2]) != 0) {
                fprintf(stderr, "%s: %s failed\n", argv[0], argv[2]);
                return 1;
            }
        }
        elapsed = seconds_of(CLOCK_MONOTONIC) - start;
    } while (elapsed < seconds);
    printf("CALLS %ld %.6f %.6f\n", calls, elapsed,
           seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start);
    corvex_close(reader);
    return 0;
}
