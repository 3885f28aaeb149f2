// ifdhandler.cpp - the IFD handler (version 3) entry points pcscd calls.
// Each one finds the reader behind the Lun, hands the work to the slot with
// the reader locked and turns the slot's answer into the IFD_* code pcscd
// acts on: IFD_NO_SUCH_DEVICE once the reader's device is gone.
#include "attributes.hpp"
#include "escape.hpp"
#include "log.hpp"
#include "reader_table.hpp"

// pcsc-lite's headers declare the entry points without C linkage.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <algorithm>
#include <mutex>
#include <span>

#define CORVEX_IFD_EXPORT extern "C" __attribute__((visibility("default")))

using namespace corvex::pcsc;

namespace {

// The code for a slot's failure: the device vanished (the reader is then
// closed, and opened again by a later poll), or it just failed.
RESPONSECODE line_failure(Reader &reader) {
    return reader.device_gone() ? IFD_NO_SUCH_DEVICE : IFD_COMMUNICATION_ERROR;
}

RESPONSECODE one_byte(PDWORD length, PUCHAR value, UCHAR byte) {
    if (length == nullptr || value == nullptr || *length < 1) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    *length = 1;
    value[0] = byte;
    return IFD_SUCCESS;
}

// Runs `work` on the channel of `Lun` with its reader locked: a Lun of no
// reader is a communication error, and a reader whose device is gone
// answers IFD_NO_SUCH_DEVICE without any work (nothing to power down
// either: pcscd keeps the slot unavailable rather than taking it for a card
// present).
template <typename Work> RESPONSECODE with_open_reader(DWORD Lun, Work work) {
    const std::optional<Channel> c = channel(Lun);
    if (!c) {
        return IFD_COMMUNICATION_ERROR;
    }
    const std::lock_guard guard(c->reader->lock());
    if (c->reader->closed()) {
        return IFD_NO_SUCH_DEVICE;
    }
    return work(*c);
}

RESPONSECODE copy_atr(const Atr &atr, PUCHAR value, PDWORD length) {
    if (value == nullptr || length == nullptr || *length < atr.size) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy_n(atr.bytes.begin(), atr.size, value);
    *length = static_cast<DWORD>(atr.size);
    return IFD_SUCCESS;
}

} // namespace

CORVEX_IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun,
                                                       LPSTR DeviceName) {
    return open_channel(Lun, DeviceName) ? IFD_SUCCESS
                                         : IFD_COMMUNICATION_ERROR;
}

CORVEX_IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    ifd_log(log_error,
            "reader %lu (channel %lu): the reader needs a DEVICENAME (its "
            "serial port) in its reader.conf entry",
            static_cast<unsigned long>(Lun >> 16),
            static_cast<unsigned long>(Channel));
    return IFD_COMMUNICATION_ERROR;
}

CORVEX_IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    close_channel(Lun);
    return IFD_SUCCESS;
}

CORVEX_IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag,
                                                   PDWORD Length,
                                                   PUCHAR Value) {
    switch (Tag) {
    case TAG_IFD_SLOTS_NUMBER:
        return one_byte(Length, Value, slots_per_reader);
    case TAG_IFD_SLOT_THREAD_SAFE:
        return one_byte(Length, Value, 0); // the slots share one line
    case TAG_IFD_THREAD_SAFE:
        return one_byte(Length, Value, 1);
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        return one_byte(Length, Value, max_readers);
    default:
        break;
    }
    const std::optional<Channel> c = channel(Lun);
    if (!c) {
        return IFD_COMMUNICATION_ERROR;
    }
    const std::lock_guard guard(c->reader->lock());
    if (Tag == TAG_IFD_ATR) {
        return copy_atr(c->card_slot().atr(), Value, Length);
    }
    if (Length == nullptr || Value == nullptr) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::size_t size = *Length;
    switch (
        attribute(*c->reader, c->slot, Tag, std::span(Value, *Length), size)) {
    case AttributeAnswer::given:
        *Length = static_cast<DWORD>(size);
        return IFD_SUCCESS;
    case AttributeAnswer::short_buffer:
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    case AttributeAnswer::unknown:
        break;
    }
    return IFD_ERROR_TAG;
}

CORVEX_IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD,
                                                   PUCHAR) {
    return IFD_NOT_SUPPORTED;
}

// Both slots carry whole APDUs: T=0 and T=1 are the same to them.
CORVEX_IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD, DWORD Protocol,
                                                         UCHAR, UCHAR, UCHAR,
                                                         UCHAR) {
    return Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1
               ? IFD_SUCCESS
               : IFD_PROTOCOL_NOT_SUPPORTED;
}

CORVEX_IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr,
                                            PDWORD AtrLength) {
    DWORD capacity = 0;
    if (AtrLength != nullptr) {
        capacity = *AtrLength;
        *AtrLength = 0;
    }
    if (Action != IFD_POWER_UP && Action != IFD_POWER_DOWN &&
        Action != IFD_RESET) {
        return IFD_NOT_SUPPORTED;
    }
    return with_open_reader(Lun, [&](const Channel &c) -> RESPONSECODE {
        CardSlot &slot = c.card_slot();
        if (Action == IFD_POWER_DOWN) {
            slot.power_down();
            return IFD_SUCCESS;
        }
        // A power-up of a powered card, or a reset, starts it over.
        switch (slot.power_up()) {
        case Delivery::done:
            if (AtrLength == nullptr) {
                return IFD_ERROR_INSUFFICIENT_BUFFER;
            }
            *AtrLength = capacity;
            return copy_atr(slot.atr(), Atr, AtrLength);
        case Delivery::no_card:
            return IFD_ERROR_POWER_ACTION;
        case Delivery::line_failed:
        case Delivery::short_buffer:
            break;
        }
        return line_failure(*c.reader);
    });
}

CORVEX_IFD_EXPORT RESPONSECODE IFDHTransmitToICC(
    DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
    PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    if (RxLength == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    const DWORD capacity = *RxLength;
    *RxLength = 0;
    // SendPci.Protocol is the T number (0 or 1), not the protocol mask; or
    // SCARD_PROTOCOL_RAW, which pcscd grants at connect without asking the
    // driver: the slots carry whole APDUs either way.
    if (SendPci.Protocol > 1 && SendPci.Protocol != SCARD_PROTOCOL_RAW) {
        return IFD_PROTOCOL_NOT_SUPPORTED;
    }
    if ((TxBuffer == nullptr && TxLength > 0) ||
        (RxBuffer == nullptr && capacity > 0)) {
        return IFD_COMMUNICATION_ERROR;
    }
    return with_open_reader(Lun, [&](const Channel &c) -> RESPONSECODE {
        std::size_t size = 0;
        switch (c.card_slot().transmit(std::span(TxBuffer, TxLength),
                                       std::span(RxBuffer, capacity), size)) {
        case Delivery::done:
            *RxLength = static_cast<DWORD>(size);
            if (RecvPci != nullptr) {
                RecvPci->Protocol = SendPci.Protocol;
                RecvPci->Length = 0;
            }
            return IFD_SUCCESS;
        case Delivery::short_buffer:
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        case Delivery::no_card:
            return IFD_ICC_NOT_PRESENT;
        case Delivery::line_failed:
            break;
        }
        return line_failure(*c.reader);
    });
}

CORVEX_IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    const std::optional<Channel> c = channel(Lun);
    if (!c) {
        return IFD_NO_SUCH_DEVICE;
    }
    Reader &reader = *c->reader;
    const std::lock_guard guard(reader.lock());
    // A device that is gone is not asked anything; one that came back is
    // opened again here.
    if (!reader.connect()) {
        return reader.never_opened() ? IFD_ICC_NOT_PRESENT : IFD_NO_SUCH_DEVICE;
    }
    Presence p = c->card_slot().presence();
    // One lost reply is the line's, not the reader's: asked again.
    if (p == Presence::unknown && !reader.device_gone()) {
        p = c->card_slot().presence();
    }
    switch (p) {
    case Presence::present:
        reader.answered();
        return IFD_ICC_PRESENT;
    case Presence::absent:
        reader.answered();
        return IFD_ICC_NOT_PRESENT;
    case Presence::unknown:
        break;
    }
    return reader.poll_failed() ? IFD_NO_SUCH_DEVICE : IFD_COMMUNICATION_ERROR;
}

// The feature request lists the TLV properties (the reader's limits); the
// vendor exchange passes the reader's own control commands through.
CORVEX_IFD_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode,
                                           PUCHAR TxBuffer, DWORD TxLength,
                                           PUCHAR RxBuffer, DWORD RxLength,
                                           LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned == nullptr || (TxBuffer == nullptr && TxLength > 0) ||
        (RxBuffer == nullptr && RxLength > 0)) {
        return IFD_COMMUNICATION_ERROR;
    }
    *pdwBytesReturned = 0;
    const std::span<std::uint8_t> out(RxBuffer, RxLength);
    std::size_t size = 0;
    if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST) {
        if (!feature_list(out, size)) {
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        }
        *pdwBytesReturned = static_cast<DWORD>(size);
        return IFD_SUCCESS;
    }
    if (dwControlCode == tlv_properties_code) {
        if (!tlv_properties(out, size)) {
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        }
        *pdwBytesReturned = static_cast<DWORD>(size);
        return IFD_SUCCESS;
    }
    if (dwControlCode != vendor_exchange_code) {
        return IFD_ERROR_NOT_SUPPORTED;
    }
    return with_open_reader(Lun, [&](const Channel &c) -> RESPONSECODE {
        switch (vendor_exchange(
            c.reader->icdev(),
            std::span<const std::uint8_t>(TxBuffer, TxLength), out, size)) {
        case Escape::done:
            *pdwBytesReturned = static_cast<DWORD>(size);
            return IFD_SUCCESS;
        case Escape::refused:
            return IFD_ERROR_NOT_SUPPORTED;
        case Escape::short_buffer:
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        case Escape::line_failed:
            break;
        }
        return line_failure(*c.reader);
    });
}
