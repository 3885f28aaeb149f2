// reader_config.hpp - what the simulated reader holds when it starts: which
// virtual cards are in the field and in the SAM slot, their identifiers and
// keys, and the Classic dump files. Also the command-line options that fill
// it (shared by every program that starts a simulator) and the file I/O of
// loading and saving dumps, which the reader model itself never does.
#pragma once

#include "cards/classic.hpp"
#include "cards/ndef_content.hpp"
#include "cards/ntag.hpp"
#include "cards/sri.hpp"
#include "network_listener.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::sim {

class VirtualReader;

struct ReaderConfig {
    // MIFARE Classic; absent when empty.
    std::optional<ClassicKind> classic = ClassicKind::k1;
    std::array<std::uint8_t, 4> classic_uid = {0xA1, 0xB2, 0xC3, 0xD4};
    ClassicKey classic_key_a = transport_key;
    ClassicKey classic_key_b = transport_key;
    // NDEF on it as phones format it (MAD and NDEF sectors); none unset.
    std::optional<NdefContent> classic_ndef;
    std::string classic_dump;      // loaded at start; its size picks 1K/4K
    std::string save_classic_dump; // written by save_reader_dumps

    // ISO 15693 tag; the UID in the order the tag sends it (LSB first).
    bool iso15693 = true;
    std::array<std::uint8_t, 8> iso15693_uid = {0x78, 0x56, 0x34, 0x12,
                                                0x00, 0x01, 0x04, 0xE0};
    std::size_t iso15693_blocks = 28;
    // Blank by default: the vicinity demo's blocks are zeros to begin with.
    NdefContent iso15693_ndef = NdefContent::blank;
    std::vector<std::size_t> iso15693_locked; // blocks locked at start
    std::string iso15693_dump;      // loaded at start; its size picks blocks
    std::string save_iso15693_dump; // written by save_reader_dumps

    // Contactless CPU cards and the SAM, all answering SELECT for the
    // applications listed here.
    bool typea_cpu = true;
    std::array<std::uint8_t, 4> typea_cpu_uid = {0x08, 0x5C, 0x91, 0x3E};
    // Its NDEF application (Type 4) and what it holds; none when unset.
    std::optional<NdefContent> typea_cpu_ndef;
    bool typeb_cpu = true;
    std::array<std::uint8_t, 4> typeb_pupi = {0x11, 0x22, 0x33, 0x44};
    bool sam = true;
    std::vector<Bytes> applications = {
        {'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'},
        {'2', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'}};

    // Not in the field unless asked for.
    std::optional<NtagKind> ntag;
    std::array<std::uint8_t, 7> ntag_uid = {0x04, 0x6E, 0x21, 0x5A,
                                            0x9B, 0x34, 0x80};
    NtagSettings ntag_settings;
    // Unset: as the kind ships (empty message on NTAG, blank Ultralight).
    std::optional<NdefContent> ntag_ndef;
    std::string ntag_dump;      // loaded at start; its size picks the kind
    std::string save_ntag_dump; // written by save_reader_dumps
    // Every NDEF tag above read-only: containers say so, locks are set.
    bool ndef_read_only = false;
    std::optional<SriKind> sri;
    std::array<std::uint8_t, 8> sri_uid = {0x9A, 0x78, 0x56, 0x34,
                                           0x12, 0x0C, 0x02, 0xD0};
    std::uint8_t sri_chip_id = 0x5A;
    bool felica = false;
    Bytes felica_idm = {0x01, 0x2E, 0x4C, 0x7D, 0x1A, 0x22, 0x5B, 0x09};
    bool name_card = false;
    Bytes name_card_uid = {0x5E, 0x91, 0x0A, 0x37, 0xC4, 0x68, 0x2D, 0xF0};

    // Where the host reaches the reader: its pseudo-terminal, or a TCP port
    // (network_listener.hpp) in front of it.
    std::optional<ListenOptions> listen;
};

struct OptionResult {
    enum class Kind {
        unknown, // not a reader option: the caller may try its own
        applied, // `consumed` arguments were used (1, or 2 with a value)
        error,   // a reader option with a bad value: see `message`
    };
    Kind kind = Kind::unknown;
    int consumed = 0;
    std::string message;
};

// Applies one reader option to `config`. `arg` is the option ("--classic=4k"
// or "--classic"); `next` is the argument after it (or nullptr), used as the
// value when `arg` carries none.
OptionResult apply_reader_option(ReaderConfig &config, std::string_view arg,
                                 const char *next);

// The reader options, one per line, for a program's --help.
std::string_view reader_options_help();

// Builds the reader `config` describes and loads its dump files; on failure
// returns nullptr and says why in `error`.
std::unique_ptr<VirtualReader> make_reader(const ReaderConfig &config,
                                           std::string &error);

// Writes the dump files `config` asks for (--save-classic-dump and the
// like); false with `error` set when a file cannot be written.
bool save_reader_dumps(const VirtualReader &reader, const ReaderConfig &config,
                       std::string &error);

} // namespace corvex::sim
