// parts_test.cpp - the driver's pure parts: the ATR of every card kind (the
// expected bytes are the entries of pcsc-tools' ATR list, check byte
// included, where it has them) and the DEVICENAME forms.
#include "atr.hpp"
#include "card_kind.hpp"
#include "device_name.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corvex::pcsc {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, out.empty() ? "%02x" : " %02x", b);
        out += two;
    }
    return out;
}

struct KindAtr {
    CardKind kind;
    const char *atr;
};

const KindAtr storage_atrs[] = {
    {CardKind::classic_1k,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 6a"},
    {CardKind::classic_4k,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 02 00 00 00 00 69"},
    {CardKind::classic_mini,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 26 00 00 00 00 4d"},
    {CardKind::ultralight,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 00 00 68"},
    {CardKind::iso15693,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 0b 00 00 00 00 00 00 63"},
    {CardKind::icode_sli,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 0b 00 14 00 00 00 00 77"},
    {CardKind::srix4k,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 07 00 07 00 00 00 00 68"},
    {CardKind::sri512,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 07 00 00 00 00 00 00 6f"},
    {CardKind::felica,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 11 00 3b 00 00 00 00 42"},
    {CardKind::name_card,
     "3b 8f 80 01 80 4f 0c a0 00 00 03 06 00 00 00 00 00 00 00 68"},
};

TEST(Atr, EveryStorageKindHasItsPart3Atr) {
    for (const KindAtr &k : storage_atrs) {
        const CardInfo &i = info(k.kind);
        EXPECT_FALSE(i.apdu) << k.atr;
        EXPECT_EQ(hex(storage_card_atr(i.standard, i.card_name).view()), k.atr);
    }
}

TEST(Atr, FromHistoricalBytes) {
    struct Case {
        std::vector<std::uint8_t> historical;
        const char *atr;
    };
    const Case cases[] = {
        // A Type A ATS's historical bytes: "CORVEX" 01.
        {{0x43, 0x4F, 0x52, 0x56, 0x45, 0x58, 0x01},
         "3b 87 80 01 43 4f 52 56 45 58 01 12"},
        // A Type B ATQB's application data and protocol info, MBLI 0.
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x71, 0x00},
         "3b 88 80 01 00 00 00 00 00 81 71 00 f9"},
        {{}, "3b 80 80 01 01"},
        // T0 counts at most 15: the 16th byte is cut off.
        {std::vector<std::uint8_t>(16, 0x41),
         "3b 8f 80 01 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 4f"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hex(atr_from_historical(c.historical).view()), c.atr);
    }
}

TEST(DeviceName, PathOrUrlAndOptionalSpeed) {
    struct Case {
        const char *text;
        const char *path; // nullptr: refused
        int speed;
        bool network = false;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 19200},
        {"/dev/ttyUSB0:115200", "/dev/ttyUSB0", 115200},
        {"/dev/ttyUSB0:9600", "/dev/ttyUSB0", 9600},
        {"/dev/ttyUSB0:14400", "/dev/ttyUSB0", 14400},
        // Colons inside a stable path are part of it.
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 19200},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:57600",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 57600},
        // Speeds the reader has no code for, or no number at all.
        {"/dev/ttyUSB0:2400", nullptr, 0},
        {"/dev/ttyUSB0:4800", nullptr, 0},
        {"/dev/ttyUSB0:19201", nullptr, 0},
        {"/dev/ttyUSB0:99999999999999999999", nullptr, 0},
        {"", nullptr, 0},
        {":19200", nullptr, 0},
        // A URL's last colon is its TCP port's; its speed is "/baud=".
        {"rfc2217://10.0.0.7:4001", "rfc2217://10.0.0.7:4001", 19200, true},
        {"rfc2217://reader.lab:4001/baud=57600", "rfc2217://reader.lab:4001",
         57600, true},
        {"tcp://[::1]:9600/baud=115200", "tcp://[::1]:9600", 115200, true},
        {"tcp://10.0.0.7:9600", "tcp://10.0.0.7:9600", 19200, true},
        {"tcp://10.0.0.7:4001:57600", "tcp://10.0.0.7:4001:57600", 19200, true},
        {"rfc2217://10.0.0.7:4001/baud=2400", nullptr, 0},
        {"rfc2217://10.0.0.7:4001/baud=", nullptr, 0},
        {"rfc2217://10.0.0.7:4001/speed=57600", nullptr, 0},
        {"rfc2217://10.0.0.7:4001/baud=57600/x", nullptr, 0},
        {"rfc2217://10.0.0.7:4001/", nullptr, 0},
    };
    for (const Case &c : cases) {
        const auto name = parse_device_name(c.text);
        if (c.path == nullptr) {
            EXPECT_FALSE(name) << c.text;
            continue;
        }
        ASSERT_TRUE(name) << c.text;
        EXPECT_EQ(name->path, c.path);
        EXPECT_EQ(name->speed, c.speed) << c.text;
        EXPECT_EQ(name->network, c.network) << c.text;
    }
}

} // namespace
} // namespace corvex::pcsc
