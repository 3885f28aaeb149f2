/*
 * classic_card_check.c - runs a MIFARE Classic card through the whole
 * library path once: activation, key A authentication of sector 1, a block
 * write and read-back, and the value operations on blocks 5 and 6.
 *
 * Built twice, as corvex_selfcheck and classic_card_check; the two differ
 * only in CLASSIC_CARD_TYPE, the card-type byte given to rfInitType. The key
 * comes from the build (CLASSIC_KEY_BYTES) and is never printed.
 */
#include <stdio.h>

#include "corvex.h"

#ifndef CLASSIC_CARD_TYPE
#error "CLASSIC_CARD_TYPE (the card-type byte for rfInitType) is not set"
#endif
#ifndef CLASSIC_KEY_BYTES
#error "CLASSIC_KEY_BYTES (six key bytes, comma separated) is not set"
#endif

/* The library copies a data reply whole, so every buffer that receives one
 * holds the largest data reply; the printing stays at the expected sizes. */
#define REPLY_BUF_SIZE 255

int main(void) {
    int nDevice = 0;
    int cStatus;
    unsigned char pVer[2];
    unsigned char mode;
    unsigned char btn;
    unsigned char cTagType[REPLY_BUF_SIZE];
    unsigned char cTagNo[REPLY_BUF_SIZE];
    unsigned char cRetLen;
    unsigned char cSize[REPLY_BUF_SIZE];
    unsigned char cBlock;
    unsigned char cKey[6] = {CLASSIC_KEY_BYTES};
    unsigned char cData[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    /* Block and value reads are fixed-length replies: the library refuses
     * any other count, so 16 and 4 bytes are enough here. */
    unsigned char cReadData[16];
    unsigned char cVal[4] = {0x64, 0x00, 0x00, 0x00};
    unsigned char cIncVal[4] = {0x32, 0x00, 0x00, 0x00};
    unsigned char cDecVal[4] = {0x64, 0x00, 0x00, 0x00};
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

    cStatus = rfInitType(nDevice, CLASSIC_CARD_TYPE);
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

    mode = 0x52;
    cStatus = rfRequest(nDevice, mode, cTagType);
    if (cStatus != 0) {
        puts("rfRequest ERR ");
        goto END;
    }
    printf("cTagType:");
    for (i = 0; i < 2; i++)
        printf("%02x", cTagType[i]);
    putchar('\n');
    puts("rfRequest OK ");

    btn = 4;
    cRetLen = 0;
    cStatus = rfAnticoll(nDevice, btn, cTagNo, &cRetLen);
    if (cStatus != 0) {
        puts("rfAnticoll ERR ");
        goto END;
    }
    printf("TagNo:");
    for (i = 0; i < cRetLen; i++)
        printf("%02x", cTagNo[i]);
    putchar('\n');
    puts("rfAnticoll OK ");

    cSize[0] = 0;
    cStatus = rfSelect(nDevice, cTagNo, 4, cSize);
    if (cStatus != 0) {
        puts("rfSelect ERR ");
        goto END;
    }
    printf("%02x \n", cSize[0]);
    puts("rfSelect OK ");

    mode = 0x60;
    cBlock = 4;
    cStatus = rfM1Authentication2(nDevice, mode, cBlock, cKey);
    if (cStatus != 0) {
        puts("rfM1Authentication2 ERR ");
        goto END;
    }
    puts("rfM1Authentication2 OK ");

    cStatus = rfM1Write(nDevice, cBlock, cData);
    if (cStatus != 0) {
        puts("rfM1Write ERR ");
        goto END;
    }
    puts("rfM1Write OK ");

    cRetLen = 0;
    cStatus = rfM1read(nDevice, cBlock, cReadData, &cRetLen);
    if (cStatus != 0) {
        puts("rfM1read ERR ");
        goto END;
    }
    printf("Read data:");
    for (i = 0; i < cRetLen; i++)
        printf("%02x", cReadData[i]);
    putchar('\n');
    puts("rfM1read OK ");

    cBlock = 5;
    cStatus = rfM1InitVal(nDevice, cBlock, cVal);
    if (cStatus != 0) {
        puts("rfM1InitVal ERR ");
        goto END;
    }
    puts("rfM1InitVal OK ");

    cBlock = 5;
    cStatus = rfM1Increment(nDevice, cBlock, cIncVal);
    if (cStatus != 0) {
        puts("rfM1Increment ERR ");
        goto END;
    }
    puts("rfM1Increment OK ");

    cBlock = 5;
    cStatus = rfM1Decrement(nDevice, cBlock, cDecVal);
    if (cStatus != 0) {
        puts("rfM1Decrement ERR ");
        goto END;
    }
    puts("rfM1Decrement OK ");

    cBlock = 5;
    cStatus = rfM1ReadVal(nDevice, cBlock, cVal);
    if (cStatus != 0) {
        puts("rfM1ReadVal ERR ");
        goto END;
    }
    printf("Read value:");
    for (i = 0; i < 4; i++)
        printf("%02x", cVal[i]);
    putchar('\n');
    puts("rfM1ReadVal OK ");

    cBlock = 5;
    cStatus = rfM1Restore(nDevice, cBlock);
    if (cStatus != 0) {
        puts("rfM1Restore ERR ");
        goto END;
    }
    puts("rfM1Restore OK ");

    cBlock = 6;
    cStatus = rfM1Transfer(nDevice, cBlock);
    if (cStatus != 0) {
        puts("rfM1Transfer ERR ");
        goto END;
    }
    puts("rfM1Transfer OK ");

    cBlock = 6;
    cStatus = rfM1ReadVal(nDevice, cBlock, cVal);
    if (cStatus != 0) {
        puts("rfM1ReadVal ERR ");
        goto END;
    }
    printf("Read value:");
    for (i = 0; i < 4; i++)
        printf("%02x", cVal[i]);
    putchar('\n');
    puts("rfM1ReadVal OK ");
    puts("M1 Test OK ");

END:
    return 0;
}
