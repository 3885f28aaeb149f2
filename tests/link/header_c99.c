/*
 * header_c99.c - a C99 caller that includes nothing but corvex.h: the header
 * compiles under strict C99 with every warning an error, and the names it
 * declares resolve against the shared library.
 */
#include "corvex.h"

int main(void) {
    unsigned char ver[2] = {0xFF, 0xFF};
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char len = 0;
    int failures = 0;

    if (rfLibver(0, ver) != CORVEX_OK || ver[0] != 0x00 || ver[1] != 0x01) {
        ++failures;
    }
    /* No port yet: every command is refused before anything is sent. */
    if (fd != 0 || rfBeep(0, 0x0A) != CORVEX_ERR_NO_PORT ||
        rfM1read(0, 4, data, &len) != CORVEX_ERR_NO_PORT) {
        ++failures;
    }
    if (rfClosePort() != CORVEX_OK) {
        ++failures;
    }
    /* The frame encoder and the exported buffers are reachable from C. */
    if (SendDataGroup(0, 0x1D, ver, 1) != 8 || cSendBuf[0] != 0x02 ||
        cSendBuf[4] != 0x1D || cReceBuf[0] != 0 || cReceDataBuf[0] != 0) {
        ++failures;
    }
    /* The card layer's structure and its name table. */
    {
        struct corvex_card card = {0};
        card.product = CORVEX_PRODUCT_NTAG215;
        if (corvex_card_name(&card)[0] != 'N' ||
            corvex_activate(0, &card) != CORVEX_ERR_PARAM) {
            ++failures;
        }
    }
    return failures;
}
