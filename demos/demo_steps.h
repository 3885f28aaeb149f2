/*
 * demo_steps.h - the step form every demonstration program is written in:
 * one library call, its result in cStatus, on failure its failure line and
 * the jump to the common exit END, on success its success line; the dump of
 * a reply's bytes; and what several programs send or size alike.
 *
 * The macros work on main's own cStatus, i and END, so that main keeps the
 * variables and the single exit of the check, and every call stays in main.
 */
#ifndef CORVEX_DEMO_STEPS_H
#define CORVEX_DEMO_STEPS_H

#include <stdio.h>

/* The library copies a data reply whole, so every buffer that receives one
 * holds the largest data reply. */
#define REPLY_BUF_SIZE 255

/* Runs `call`; a non-zero result prints "<name> ERR " and ends the run.
 * `name` is a string literal. */
#define CALL_OR_END(call, name)                                                \
    do {                                                                       \
        cStatus = (call);                                                      \
        if (cStatus != 0) {                                                    \
            puts(name " ERR ");                                                \
            goto END;                                                          \
        }                                                                      \
    } while (0)

/* A step whose only output is its line: "<name> OK " once `call` succeeded. */
#define STEP(call, name)                                                       \
    do {                                                                       \
        CALL_OR_END(call, name);                                               \
        puts(name " OK ");                                                     \
    } while (0)

/* One line: `label`, then bytes `from` to `to` - 1 of `buf` as two lower-case
 * hexadecimal digits each, no separator. */
#define PRINT_BYTES(label, buf, from, to)                                      \
    do {                                                                       \
        printf("%s", label);                                                   \
        for (i = (from); i < (to); i++)                                        \
            printf("%02x", (buf)[i]);                                          \
        putchar('\n');                                                         \
    } while (0)

/* ISO 7816-4 GET CHALLENGE for eight bytes (CLA 00, INS 84, P1 00, P2 00,
 * Le 08), then three zeros that are never sent. */
static const unsigned char GET_CHALLENGE[8] = {0x00, 0x84, 0x00, 0x00,
                                               0x08, 0x00, 0x00, 0x00};

#endif
