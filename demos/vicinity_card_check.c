/*
 * vicinity_card_check.c - runs one ISO 15693 card through the library:
 * inventory, a write of four bytes to block 7 and a read back from block 7.
 * The card's UID is the 8 bytes after the inventory's leading flags byte.
 */
#include <stdio.h>
#include <string.h>

#include "corvex.h"

/* The library copies a data reply whole, so every buffer that receives one
 * holds the largest data reply. */
#define REPLY_BUF_SIZE 255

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

    cStatus = rfLibver(nDevice, pVer);
    if (cStatus != 0) {
        puts("load so library ERR ");
        goto END;
    }
    puts("load so library OK ");

    cStatus = rfInitCom(nDevice, "/dev/ttyUSB0", 19200);
    if (cStatus != 0) {
        puts("rfInitCom ERR ");
        goto END;
    }
    puts("rfInitCom OK ");

    cStatus = rfAntennaSta(nDevice, 0);
    if (cStatus != 0) {
        puts("rfAntennaSta ERR ");
        goto END;
    }
    puts("rfAntennaSta OK ");

    cStatus = rfInitType(nDevice, 0x31);
    if (cStatus != 0) {
        puts("rfInitType ERR ");
        goto END;
    }
    puts("rfInitType OK ");

    cStatus = rfAntennaSta(nDevice, 1);
    if (cStatus != 0) {
        puts("rfAntennaSta ERR ");
        goto END;
    }
    puts("rfAntennaSta OK ");

    /* The write and the read address the card with bytes 1 to 8 whatever
     * the inventory's length: a short payload must leave zeros there, never
     * stale stack bytes. */
    memset(cTagNo, 0, sizeof cTagNo);
    cPlen = 0;
    cStatus = ISO15693Inventory(nDevice, cTagNo, &cPlen);
    if (cStatus != 0) {
        puts("ISO15693Inventory ERR ");
        goto END;
    }
    printf("cTagNo:");
    for (i = 1; i < cPlen; i++)
        printf("%02x", cTagNo[i]);
    putchar('\n');
    puts("ISO15693Inventory OK ");

    cMode = 0x06;
    cData[0] = 0x11;
    cData[1] = 0x22;
    cData[2] = 0x33;
    cData[3] = 0x44;
    cBlock = 7;
    cStatus = ISO15693Write(nDevice, cMode, cTagNo + 1, cBlock, cData);
    if (cStatus != 0) {
        puts("ISO15693Write ERR ");
        goto END;
    }
    puts("ISO15693Write OK ");

    cNumber = 0x0E;
    cRetLen = 0;
    cMode = 0x02;
    cStatus = ISO15693Read(nDevice, cMode, cTagNo + 1, cBlock, cNumber,
                           cReadData, &cRetLen);
    if (cStatus != 0) {
        puts("ISO15693Read ERR ");
        goto END;
    }
    printf("Read data:");
    for (i = 0; i < cRetLen; i++)
        printf("%02x", cReadData[i]);
    putchar('\n');
    puts("ISO15693Read OK ");
    puts("ISO 15693 Test OK ");

END:
    return 0;
}
