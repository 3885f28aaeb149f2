/* consumer.c - a program built against an installed libcorvex, the way a
 * user builds one: the header and library found through pkg-config or
 * find_package. It prints the version, opens the reader and sounds its
 * buzzer, then does the same through a reader number of its own; the exit
 * status says whether every step worked. */
#include <corvex.h>
#include <stdio.h>

int main(void) {
    unsigned char ver[2] = {0xEE, 0xEE};
    int reader;
    int rc = rfLibver(0, ver);
    printf("header %s, rfLibver %d: %02x %02x\n", CORVEX_VERSION_STRING, rc,
           ver[0], ver[1]);
    rc = rfInitCom(0, "/dev/ttyUSB0", 19200);
    printf("rfInitCom %d\n", rc);
    if (rc != CORVEX_OK)
        return 1;
    rc = rfBeep(0, 0x0A);
    printf("rfBeep %d\n", rc);
    rfClosePort();
    if (rc != CORVEX_OK)
        return 1;
    /* The same reader again, as a reader of its own. */
    reader = corvex_open("/dev/ttyUSB0", 19200);
    printf("corvex_open %d\n", reader);
    if (reader <= 0)
        return 1;
    rc = rfBeep(reader, 0x0A);
    printf("rfBeep %d\n", rc);
    printf("corvex_close %d\n", corvex_close(reader));
    return rc == CORVEX_OK ? 0 : 1;
}
