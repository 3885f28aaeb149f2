// ntag_password.cpp - PWD, PACK, AUTH0 and ACCESS, in the order that keeps
// a tag cut off halfway usable.
#include "ntag_password.hpp"

#include "tag.hpp"
#include "type2_products.hpp"

namespace corvex::ndef {

namespace {

// Turns the password protection of an NTAG or Ultralight tag on and off. protect and unprotect
// each build a Configuration, which identifies the chip, reads its two configuration pages and
// gives the password first if the tag will not show them otherwise. All refusals that can be known
// beforehand are raised before the first write. After that the order of the page writes matters:
// protect changes AUTH0 last, unprotect changes it first, so a tag that is cut off in between is
// not left guarded by a password that was never tested.
constexpr std::uint8_t no_page = 0xFF; // AUTH0 past every page
const Bytes factory_password = {0xFF, 0xFF, 0xFF, 0xFF};
const Bytes factory_pack = {0x00, 0x00, 0x00, 0x00};

// One tag's configuration pages, read once, written page by page.
class Configuration {
  public:
    Configuration(Type2Access &access, View password)
        : a_(access), password_(password) {
        const std::optional<Bytes> version = a_.version();
        product_ = type2_product(version);
        if (!product_ || !product_->config_page)
            throw TagError(std::string("the tag, ") +
                           (product_ ? product_->name
                            : version
                                ? "a chip this tool does not know (version " +
                                      to_hex(*version) + ")"
                                : "a MIFARE Ultralight without GET_VERSION") +
                           ", has no password; nothing was written");
        // A tag whose password guards reads too shows its configuration
        // only after the password.
        if (read())
            return;
        // A tag that refuses a command drops out of its selected state, so it has to be selected
        // again before it will take PWD_AUTH.
        if (auto f = a_.reselect())
            throw TagError("selecting the tag again failed: " + *f);
        authenticate("its configuration cannot be read without the "
                     "password, and it refused the one given");
        // Once the password is accepted, a failed read is a real error and no longer a sign of
        // protection.
        if (!read())
            throw TagError("reading pages " +
                           std::to_string(product_->config_page) + " to " +
                           std::to_string(product_->config_page + 1) +
                           " failed: " + *failure_);
    }

    const Type2Product &product() const { return *product_; }
    std::uint8_t auth0() const { return cfg_[3]; }
    std::uint8_t access() const { return cfg_[4]; }
    // AUTH0 is the first guarded page: with AUTH0 at 4, page 3 is free and page 4 is guarded. A
    // value past the last page guards nothing.
    bool guards(std::size_t page) const { return page >= auth0(); }

    void require_changeable() const {
        if (access() & access_bit::cfglck)
            throw TagError("the tag's configuration is locked for good "
                           "(CFGLCK is set in ACCESS " +
                           byte_hex(access()) + "); nothing was written");
    }

    // PWD_AUTH with the password given; `refused` says what a refusal
    // means, `advice` what to do then.
    void authenticate(const std::string &refused,
                      const std::string &advice = "") {
        Bytes pack;
        // The message promises that nothing was written, so call this only before the first write.
        // The PACK in the answer is not compared here; protect does that itself after writing a
        // new one.
        if (auto f = a_.password_auth(password_, pack))
            throw TagError("the tag " + refused + " (PWD_AUTH: " + *f + ")" +
                           advice + "; nothing was written");
        authenticated_ = true;
    }
    bool authenticated() const { return authenticated_; }

    void write(std::size_t page, const Bytes &bytes) {
        // Earlier pages may have been changed by now, so this message, unlike the others, makes no
        // promise about the tag's state.
        if (auto f = a_.write_page(static_cast<std::uint8_t>(page), bytes))
            throw TagError("writing page " + std::to_string(page) +
                           " failed: " + *f);
    }
    // CFG0 with AUTH0 set, CFG1 with ACCESS set; the other bytes as read.
    Bytes cfg0_with_auth0(std::uint8_t auth0) const {
        // A page is written as four whole bytes, so the three neighbours of AUTH0 must be sent
        // back as they were read. cfg_ is not updated by writes and keeps describing the tag as it
        // was found.
        return {cfg_[0], cfg_[1], cfg_[2], auth0};
    }
    Bytes cfg1_with_access(std::uint8_t access) const {
        return {access, cfg_[5], cfg_[6], cfg_[7]};
    }
    std::size_t cfg0_page() const { return product_->config_page; }
    // PWD follows the two configuration pages, and PACK is the page after it: with config_page 41
    // they are pages 43 and 44.
    std::size_t pwd_page() const { return product_->config_page + 2; }

  private:
    bool read() {
        Bytes bytes;
        failure_ =
            a_.read_pages(static_cast<std::uint8_t>(cfg0_page()), 2, bytes);
        // Two pages are eight bytes. A short answer counts as a failure, so once the constructor
        // has finished, the indexes 0 to 7 used on cfg_ are valid.
        if (!failure_ && bytes.size() != 8)
            failure_ = "it gave " + counted(bytes.size(), "byte");
        if (failure_)
            return false;
        cfg_ = std::move(bytes);
        return true;
    }

    Type2Access &a_;
    // Only a view: the caller's password bytes must outlive this object.
    View password_;
    const Type2Product *product_ = nullptr;
    Bytes cfg_;
    Failure failure_;
    bool authenticated_ = false;
};

} // namespace

ProtectResult protect(Type2Access &access, const Protection &p) {
    Configuration c(access, p.password);
    const std::size_t pages = c.product().pages;
    if (p.from_page >= pages)
        throw TagError("page " + std::to_string(p.from_page) +
                       " is past the tag's last, " + std::to_string(pages - 1) +
                       ": it would protect nothing; nothing was written");
    c.require_changeable();
    // If the PWD page itself is guarded, it can be overwritten only after the old password was
    // accepted. The constructor may have done that already.
    if (c.guards(c.pwd_page()) && !c.authenticated())
        c.authenticate("is protected already and refused the password given",
                       "; `corvex ntag unprotect` with its own password first");
    c.write(c.pwd_page(), p.password);
    c.write(c.pwd_page() + 1, {p.pack[0], p.pack[1], 0x00, 0x00});
    // The password must open the tag before it guards anything.
    Bytes pack;
    // Selecting the tag again ends any earlier authentication, so the PWD_AUTH that follows really
    // tests the new password.
    if (auto f = access.reselect())
        throw TagError("selecting the tag again failed: " + *f +
                       "; AUTH0 was left as it was, so nothing is protected");
    if (auto f = access.password_auth(p.password, pack))
        throw TagError("the password just written does not open the tag "
                       "(PWD_AUTH: " +
                       *f +
                       "); AUTH0 was left as it was, so nothing is protected");
    if (pack != p.pack)
        throw TagError("the tag answers PACK " + to_hex(pack) + ", not the " +
                       to_hex(p.pack) +
                       " written; AUTH0 was left as it was, so nothing is "
                       "protected");
    // PROT is cleared and then set again only if reads are to be guarded too; the other ACCESS
    // bits stay as read.
    const std::uint8_t a = static_cast<std::uint8_t>(
        (c.access() & ~access_bit::prot) | (p.reads ? access_bit::prot : 0));
    c.write(c.cfg0_page() + 1, c.cfg1_with_access(a));
    // AUTH0 goes last because it decides which pages are guarded. On a tag that was protected
    // before, the PWD_AUTH just made is what lets these two writes through.
    c.write(c.cfg0_page(), c.cfg0_with_auth0(p.from_page));
    return {c.product().name, pages};
}

bool unprotect(Type2Access &access, View password) {
    Configuration c(access, password);
    // If the last page is not guarded, no page is, as the guarded range runs to the end. The tag
    // is then left unwritten.
    if (!c.guards(c.product().pages - 1))
        return false;
    c.require_changeable();
    if (!c.authenticated())
        c.authenticate("refused the password");
    // AUTH0 first: from then on nothing needs the password.
    c.write(c.cfg0_page(), c.cfg0_with_auth0(no_page));
    // access() still returns the value read at the start, which is right here because only AUTH0
    // has been written since.
    c.write(c.cfg0_page() + 1, c.cfg1_with_access(static_cast<std::uint8_t>(
                                   c.access() & ~access_bit::prot)));
    c.write(c.pwd_page(), factory_password);
    c.write(c.pwd_page() + 1, factory_pack);
    return true;
}

} // namespace corvex::ndef
