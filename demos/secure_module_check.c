/*
 * secure_module_check.c - resets the card in the reader's SAM slot
 * (ISO 7816) and sends it one APDU, GET CHALLENGE for eight bytes, printing
 * the answer to reset and the card's response. No antenna, no card type.
 */
#include <stdio.h>
#include <string.h>

#include "corvex.h"
#include "demo_steps.h"

int main(void) {
    int nDevice = 0;
    int cStatus;
    unsigned char pVer[2];
    unsigned char cTagType[REPLY_BUF_SIZE];
    unsigned char cRetLen;
    unsigned char cCommand[8];
    unsigned char cSendLen;
    unsigned char cRetData[REPLY_BUF_SIZE];
    short i;

    STEP(rfLibver(nDevice, pVer), "load so library");
    STEP(rfInitCom(nDevice, "/dev/ttyUSB0", 19200), "rfInitCom");
    STEP(rfInitSam(nDevice, 0), "rfInitSam");

    cRetLen = 0;
    CALL_OR_END(rfSamRst(nDevice, cTagType, &cRetLen), "rfSamRst");
    PRINT_BYTES("ResetInfo:", cTagType, 0, cRetLen);
    puts("rfSamRst OK ");

    memcpy(cCommand, GET_CHALLENGE, sizeof cCommand);
    cSendLen = 5;
    cRetLen = 0;
    CALL_OR_END(rfSamCos(nDevice, cCommand, cSendLen, cRetData, &cRetLen),
                "rfSamCos");
    PRINT_BYTES("TagNo:", cRetData, 0, cRetLen);
    puts("rfSamCos OK ");
    puts("ISO7816 CPU Tag Test OK ");

END:
    return 0;
}
