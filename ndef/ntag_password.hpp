// ntag_password.hpp - the password of an NTAG21x or Ultralight EV1: set it
// and choose what it guards (AUTH0, the first page; PROT in ACCESS, reads
// too), or take it away again. The password and PACK are written and tried
// before AUTH0 and ACCESS change, so that a protect cut short leaves the
// tag unprotected rather than behind a password nobody knows; an unprotect
// turns AUTH0 off first for the same reason.
#pragma once

#include "access.hpp"

namespace corvex::ndef {

struct Protection {
    Bytes password; // 4 bytes
    Bytes pack;     // 2 bytes: what the tag answers a right password with
    std::uint8_t from_page = 4;
    bool reads = false; // PROT: reads need the password too
};

struct ProtectResult {
    std::string product;   // "NTAG215"
    std::size_t pages = 0; // the tag's pages
};

// Throws TagError, with nothing written, for a tag without a password (a
// plain Ultralight, a chip this module does not know), a configuration
// locked for good (CFGLCK), a first page past the tag's last, or a tag that
// is protected already and refuses the password given (which then counts
// against its AUTHLIM, as every refused password does).
ProtectResult protect(Type2Access &access, const Protection &protection);

// Turns the protection off (AUTH0 ff, PROT 0) and sets the factory
// password ffffffff and PACK 0000 again. False, with nothing written, when
// the tag was not protected. Throws TagError as protect() does.
bool unprotect(Type2Access &access, View password);

} // namespace corvex::ndef
