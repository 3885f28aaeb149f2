/*
 * typeb_cpu_check.c - activates a Type B contactless CPU card (ISO 14443-4)
 * and sends it one APDU, GET CHALLENGE for eight bytes, printing the
 * activation answer and the card's response.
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
    unsigned char mode;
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

    cStatus = rfAntennaSta(nDevice, 0);
    if (cStatus != 0) {
        puts("rfAntennaSta ERR ");
        goto END;
    }
    puts("rfAntennaSta OK ");

    cStatus = rfInitType(nDevice, 0x42);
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

    mode = 0x00;
    cRetLen = 0;
    cStatus = rfAtqb(nDevice, mode, cTagType, &cRetLen);
    if (cStatus != 0) {
        puts("rfTypeBRst ERR ");
        goto END;
    }
    printf("cTagType:");
    for (i = 0; i < cRetLen; i++)
        printf("%02x", cTagType[i]);
    putchar('\n');
    puts("rfTypeBRst OK ");

    /* No ATTRIB goes between the ATQB and the APDU: the reader completes
     * the card's activation itself. GET CHALLENGE, Le 8; the three
     * trailing zeros are not sent. */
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
    cStatus = rfCosCommand(nDevice, cCommand, cSendLen, cRetData, &cRetLen);
    if (cStatus != 0) {
        puts("rfCosCommand ERR ");
        goto END;
    }
    printf("TagNo:");
    for (i = 0; i < cRetLen; i++)
        printf("%02x", cRetData[i]);
    putchar('\n');
    puts("rfCosCommand OK ");
    puts("ISO14443B CPU Tag Test OK ");

END:
    return 0;
}
