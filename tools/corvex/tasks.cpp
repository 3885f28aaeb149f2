// tasks.cpp - the table of the tool's tasks, one row each, in the order
// `corvex --help` lists them.
#include "tasks.hpp"

#include "apdu.hpp"
#include "classic.hpp"
#include "decode.hpp"
#include "doctor.hpp"
#include "iso15693_image.hpp"
#include "ndef.hpp"
#include "ntag_image.hpp"
#include "scan.hpp"
#include "tag_info.hpp"
#include "watch.hpp"

namespace corvex::tool {

namespace {

// Ties each task's name to its help texts and to the functions that run and explain it. The rows
// live in one constant table; tasks() exposes it whole and find_task() picks a row by name, and
// what both hand out points into the table, so it stays valid for the whole run. Fields are filled
// by position: the first three are all string views, so swapping two of them still compiles.
constexpr Task kTasks[] = {
    {"scan", "scan [--json]", "every card in the field and the SAM slot",
     run_scan, print_scan_help},
    {"watch", "watch [--period MS] [--json] [--exec CMD] [--mqtt URL]",
     "cards arriving and leaving, until interrupted", run_watch,
     print_watch_help},
    {"apdu", "apdu [--type-a|--type-b|--sam] [APDU...]",
     "APDUs to a CPU card or the SAM, from the line or stdin", run_apdu,
     print_apdu_help},
    {"classic", "classic read|write|value|dump|restore ...",
     "MIFARE Classic blocks, values and whole-card images", run_classic,
     print_classic_help},
    {"ntag", "ntag dump|restore FILE | protect|unprotect",
     "Ultralight and NTAG pages to a file and back, and their password",
     run_ntag, print_ntag_help},
    {"iso15693", "iso15693 dump|restore FILE",
     "ISO 15693 blocks to a file and back", run_iso15693, print_iso15693_help},
    {"ndef", "ndef read|write|format|erase|lock ...",
     "the NDEF message of an NFC tag (Type 2, 5, 4)", run_ndef,
     print_ndef_help},
    {"tag", "tag info [--json]",
     "what a Type 2 or Type 5 tag is and how it is set", run_tag,
     print_tag_help},
    {"doctor", "doctor [--probe]",
     "what stands between you and the reader on --port", run_doctor,
     print_doctor_help},
    {"decode", "decode HEX...", "explain a frame captured on the line",
     run_decode, print_decode_help},
};

} // namespace

std::span<const Task> tasks() {
    return kTasks;
}

// Compares the whole name, case included: "tag" finds its row, "Tag" and "ta" do not. A caller
// must check for null before using the row.
const Task *find_task(std::string_view name) {
    // By reference, because the address of `t` is returned: a copy would be gone after the loop.
    for (const auto &t : kTasks)
        if (t.name == name)
            return &t;
    return nullptr;
}

} // namespace corvex::tool
