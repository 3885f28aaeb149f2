/*
 * typea_cpu_check.c - activates a Type A contactless CPU card (ISO 14443-4)
 * and sends it one APDU, GET CHALLENGE for eight bytes, printing the
 * activation answer and the card's response.
 */
#include <stdio.h>
#include <string.h>

#include "corvex.h"
#include "demo_steps.h"

int main(void) {
    int nDevice = 0;
    int cStatus;
    unsigned char pVer[2];
    unsigned char mode;
    unsigned char cTagType[REPLY_BUF_SIZE];
    unsigned char cRetLen;
    unsigned char cCommand[8];
    unsigned char cSendLen;
    unsigned char cRetData[REPLY_BUF_SIZE];
    short i;

    STEP(rfLibver(nDevice, pVer), "load so library");
    STEP(rfInitCom(nDevice, "/dev/ttyUSB0", 19200), "rfInitCom");
    STEP(rfAntennaSta(nDevice, 0), "rfAntennaSta");
    STEP(rfInitType(nDevice, 0x41), "rfInitType");
    STEP(rfAntennaSta(nDevice, 1), "rfAntennaSta");

    mode = 0x52;
    cRetLen = 0;
    CALL_OR_END(rfTypeARst(nDevice, mode, cTagType, &cRetLen), "rfTypeARst");
    PRINT_BYTES("cTagType:", cTagType, 0, cRetLen);
    puts("rfTypeARst OK ");

    memcpy(cCommand, GET_CHALLENGE, sizeof cCommand);
    cSendLen = 5;
    cRetLen = 0;
    CALL_OR_END(rfCosCommand(nDevice, cCommand, cSendLen, cRetData, &cRetLen),
                "rfCosCommand");
    PRINT_BYTES("TagNo:", cRetData, 0, cRetLen);
    puts("rfCosCommand OK ");
    puts("ISO14443A CPU Tag Test OK ");

END:
    return 0;
}
