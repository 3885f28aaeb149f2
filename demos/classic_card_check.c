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
#include "demo_steps.h"

#ifndef CLASSIC_CARD_TYPE
#error "CLASSIC_CARD_TYPE (the card-type byte for rfInitType) is not set"
#endif
#ifndef CLASSIC_KEY_BYTES
#error "CLASSIC_KEY_BYTES (six key bytes, comma separated) is not set"
#endif

int main(void) {
    int nDevice = 0;
    int cStatus;
    unsigned char pVer[2];
    unsigned char mode;
    unsigned char btn;
    unsigned char cTagType[2]; /* the ATQA: rfRequest writes exactly 2 */
    unsigned char cTagNo[REPLY_BUF_SIZE];
    unsigned char cRetLen;
    unsigned char cSize[1]; /* the SAK: rfSelect writes exactly 1 */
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

    STEP(rfLibver(nDevice, pVer), "load so library");
    STEP(rfInitCom(nDevice, "/dev/ttyUSB0", 19200), "rfInitCom");
    STEP(rfAntennaSta(nDevice, 0), "rfAntennaSta");
    STEP(rfInitType(nDevice, CLASSIC_CARD_TYPE), "rfInitType");
    STEP(rfAntennaSta(nDevice, 1), "rfAntennaSta");

    mode = 0x52;
    CALL_OR_END(rfRequest(nDevice, mode, cTagType), "rfRequest");
    PRINT_BYTES("cTagType:", cTagType, 0, 2);
    puts("rfRequest OK ");

    btn = 4;
    cRetLen = 0;
    CALL_OR_END(rfAnticoll(nDevice, btn, cTagNo, &cRetLen), "rfAnticoll");
    PRINT_BYTES("TagNo:", cTagNo, 0, cRetLen);
    puts("rfAnticoll OK ");

    cSize[0] = 0;
    CALL_OR_END(rfSelect(nDevice, cTagNo, 4, cSize), "rfSelect");
    printf("%02x \n", cSize[0]);
    puts("rfSelect OK ");

    mode = 0x60;
    cBlock = 4;
    STEP(rfM1Authentication2(nDevice, mode, cBlock, cKey),
         "rfM1Authentication2");
    STEP(rfM1Write(nDevice, cBlock, cData), "rfM1Write");

    cRetLen = 0;
    CALL_OR_END(rfM1read(nDevice, cBlock, cReadData, &cRetLen), "rfM1read");
    PRINT_BYTES("Read data:", cReadData, 0, cRetLen);
    puts("rfM1read OK ");

    cBlock = 5;
    STEP(rfM1InitVal(nDevice, cBlock, cVal), "rfM1InitVal");

    cBlock = 5;
    STEP(rfM1Increment(nDevice, cBlock, cIncVal), "rfM1Increment");

    cBlock = 5;
    STEP(rfM1Decrement(nDevice, cBlock, cDecVal), "rfM1Decrement");

    cBlock = 5;
    CALL_OR_END(rfM1ReadVal(nDevice, cBlock, cVal), "rfM1ReadVal");
    PRINT_BYTES("Read value:", cVal, 0, 4);
    puts("rfM1ReadVal OK ");

    cBlock = 5;
    STEP(rfM1Restore(nDevice, cBlock), "rfM1Restore");

    cBlock = 6;
    STEP(rfM1Transfer(nDevice, cBlock), "rfM1Transfer");

    cBlock = 6;
    CALL_OR_END(rfM1ReadVal(nDevice, cBlock, cVal), "rfM1ReadVal");
    PRINT_BYTES("Read value:", cVal, 0, 4);
    puts("rfM1ReadVal OK ");
    puts("M1 Test OK ");

END:
    return 0;
}
