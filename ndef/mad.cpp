// mad.cpp - reading and writing the MIFARE Application Directory.
#include "mad.hpp"

namespace corvex::ndef {

namespace {

// Checks and decodes the sector directories of a MIFARE Classic card, and builds new ones.
// parse_mad passes one or two directories through read_directory and joins their entries into one
// list whose index is the sector number, which ndef_sectors then searches. ndef_directory works
// the other way. Both directions use mad_crc, so a built directory passes the check when it is
// read back.
constexpr std::size_t mad1_size = 32; // CRC, info, 15 entries
constexpr std::size_t mad2_size = 48; // CRC, info, 23 entries

// The entries of one directory, checked against its CRC, appended to
// `out` from sector `first` on.
void read_directory(const char *name, View bytes, std::size_t size,
                    std::vector<Application> &out) {
    if (bytes.size() != size)
        throw FormatError(std::string(name) + " has " +
                          counted(bytes.size(), "byte") + ", not " +
                          std::to_string(size));
    // The first byte is the stored CRC, so the sum starts at the info byte.
    const std::uint8_t crc = mad_crc(bytes.subspan(1));
    if (bytes[0] != crc)
        throw FormatError(std::string(name) + "'s CRC is " +
                          byte_hex(bytes[0]) + ", its bytes give " +
                          byte_hex(crc));
    // Entries follow the CRC and info bytes: with size 32, `at` runs from 2 to 30 and gives 15
    // entries.
    for (std::size_t at = 2; at + 1 < size; at += 2)
        out.push_back({bytes[at], bytes[at + 1]});
}

} // namespace

std::uint8_t mad_crc(View bytes) {
    std::uint8_t crc = 0xC7;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x1D
                                                         : crc << 1);
    }
    return crc;
}

Directory parse_mad(View mad1, std::optional<View> mad2) {
    Directory d;
    d.entries.push_back({0x00, 0x00}); // sector 0: the directory
    read_directory("the MAD in sector 0", mad1, mad1_size, d.entries);
    if (mad2) {
        d.version = 2;
        // This filler keeps index and sector number equal: MAD1 fills 1 to 15, the filler takes
        // 16, and the 23 entries of MAD2 land on 17 to 39.
        d.entries.push_back({0x00, 0x00}); // sector 16: the MAD2
        read_directory("the MAD2 in sector 16", *mad2, mad2_size, d.entries);
    }
    return d;
}

std::vector<std::size_t> ndef_sectors(const Directory &directory) {
    std::vector<std::size_t> out;
    for (std::size_t s = 1; s < directory.entries.size(); ++s)
        if (directory.entries[s] == ndef_application)
            out.push_back(s);
    return out;
}

Bytes ndef_directory(std::size_t entries, std::uint8_t info) {
    Bytes body{info};
    for (std::size_t i = 0; i < entries; ++i)
        body.insert(body.end(), ndef_application.begin(),
                    ndef_application.end());
    // The CRC is computed before it is put in front, so it does not cover itself. 15 entries give
    // 1 + 1 + 30 = 32 bytes, the size parse_mad expects.
    body.insert(body.begin(), mad_crc(body));
    return body;
}

} // namespace corvex::ndef
