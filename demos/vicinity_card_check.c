/*
 * vicinity_card_check.c - runs one ISO 15693 card through the library:
 * inventory, a write of four bytes to block 7 and a read back from block 7.
 * The card's UID is the 8 bytes after the inventory's leading flags byte.
 */
#include <stdio.h>
#include <string.h>

#include "corvex.h"
#include "demo_steps.h"

int main(void) {
    int nDevice = 0;
    int cStatus;
    unsigned char pVer[2];
    unsigned char cTagNo[REPLY_BUF_SIZE];
    unsigned char cPlen;
    unsigned char cMode;
    unsigned char cBlock;
    unsigned char cData[4];
    unsigned char cNumber;
    unsigned char cReadData[REPLY_BUF_SIZE];
    unsigned char cRetLen;
    short i;

    STEP(rfLibver(nDevice, pVer), "load so library");
    STEP(rfInitCom(nDevice, "/dev/ttyUSB0", 19200), "rfInitCom");
    STEP(rfAntennaSta(nDevice, 0), "rfAntennaSta");
    STEP(rfInitType(nDevice, 0x31), "rfInitType");
    STEP(rfAntennaSta(nDevice, 1), "rfAntennaSta");

    /* The write and the read address the card with bytes 1 to 8 whatever
     * the inventory's length: a short payload must leave zeros there, never
     * stale stack bytes. */
    memset(cTagNo, 0, sizeof cTagNo);
    cPlen = 0;
    CALL_OR_END(ISO15693Inventory(nDevice, cTagNo, &cPlen),
                "ISO15693Inventory");
    PRINT_BYTES("cTagNo:", cTagNo, 1, cPlen);
    puts("ISO15693Inventory OK ");

    cMode = 0x06;
    cData[0] = 0x11;
    cData[1] = 0x22;
    cData[2] = 0x33;
    cData[3] = 0x44;
    cBlock = 7;
    STEP(ISO15693Write(nDevice, cMode, cTagNo + 1, cBlock, cData),
         "ISO15693Write");

    cNumber = 0x0E;
    cRetLen = 0;
    cMode = 0x02;
    CALL_OR_END(ISO15693Read(nDevice, cMode, cTagNo + 1, cBlock, cNumber,
                             cReadData, &cRetLen),
                "ISO15693Read");
    PRINT_BYTES("Read data:", cReadData, 0, cRetLen);
    puts("ISO15693Read OK ");
    puts("ISO 15693 Test OK ");

END:
    return 0;
}
