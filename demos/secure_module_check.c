/*
 * secure_module_check.c - resets the card in the reader's SAM slot
 * (ISO 7816) and sends it one APDU, GET CHALLENGE for eight bytes, printing
 * the answer to reset and the card's response. No antenna, no card type.
 */
#include <stdio.h>

#include "corvex.h"

/* The library copies a data reply whole, so every buffer that receives one
 * holds the largest data reply. */
#define REPLY_BUF_SIZE 255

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

    cStatus = rfInitSam(nDevice, 0);
    if (cStatus != 0) {
        puts("rfInitSam ERR ");
        goto END;
    }
    puts("rfInitSam OK ");

    cRetLen = 0;
    cStatus = rfSamRst(nDevice, cTagType, &cRetLen);
    if (cStatus != 0) {
        puts("rfSamRst ERR ");
        goto END;
    }
    printf("ResetInfo:");
    for (i = 0; i < cRetLen; i++)
        printf("%02x", cTagType[i]);
    putchar('\n');
    puts("rfSamRst OK ");

    /* GET CHALLENGE, Le 8; the three trailing zeros are not sent. */
    cCommand[0] = 0x00;
    cCommand[1] = 0x84;
    cCommand[2] = 0x00;
    cCommand[3] = 0x00;
    cCommand[4] = 0x08;
    cCommand[5] = 0x00;
    cCommand[6] = 0x00;
    cCommand[7] = 0x00;
    cSendLen = 5;
    cRetLen = 0;
    cStatus = rfSamCos(nDevice, cCommand, cSendLen, cRetData, &cRetLen);
    if (cStatus != 0) {
        puts("rfSamCos ERR ");
        goto END;
    }
    printf("TagNo:");
    for (i = 0; i < cRetLen; i++)
        printf("%02x", cRetData[i]);
    putchar('\n');
    puts("rfSamCos OK ");
    puts("ISO7816 CPU Tag Test OK ");

END:
    return 0;
}
