// A bare PC/SC connection to one virtual reader, for checks of the bench
// itself and for the benchmark's reference sequences.
#pragma once

#include <winscard.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tapquill::e2e {

using Apdu = std::vector<std::uint8_t>;

// Context plus, after connect(), one shared card connection; both released on destruction.
class PcscCard {
  public:
    // A failure is kept in established_ instead of being thrown, so callers ask established()
    // before they connect.
    PcscCard() {
        established_ =
            SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) == SCARD_S_SUCCESS;
    }
    // A copy would release the same context and card handle a second time.
    PcscCard(const PcscCard&) = delete;
    PcscCard& operator=(const PcscCard&) = delete;
    ~PcscCard() {
        disconnect();
        if (established_) {
            SCardReleaseContext(context_);
        }
    }

    [[nodiscard]] bool established() const { return established_; }

    LONG connect(const std::string& reader) {
        // card_ is about to be overwritten; without this the handle of an earlier connection would
        // be lost while still open.
        disconnect();
        const LONG rv = SCardConnect(context_, reader.c_str(), SCARD_SHARE_SHARED,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
        connected_ = rv == SCARD_S_SUCCESS;
        return rv;
    }

    void disconnect() {
        if (connected_) {
            // The reset puts the card back to its power-up state, so the next connection inherits
            // nothing from this one. Clearing the flag makes a repeated call do nothing.
            SCardDisconnect(card_, SCARD_RESET_CARD);
            connected_ = false;
        }
    }

    // The whole answer, status word included; nothing when SCardTransmit fails.
    std::optional<Apdu> transmit(const Apdu& command, LONG* result = nullptr) {
        std::uint8_t buffer[264] = {};
        // Passes the buffer's size in and comes back as the number of bytes received, which bounds
        // the copy below.
        DWORD length = sizeof(buffer);
        // The header has to match the protocol that SCardConnect negotiated.
        const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        const LONG rv = SCardTransmit(card_, pci, command.data(),
                                      static_cast<DWORD>(command.size()), nullptr, buffer, &length);
        if (result != nullptr) {
            *result = rv;
        }
        if (rv != SCARD_S_SUCCESS) {
            return std::nullopt;
        }
        return Apdu(buffer, buffer + length);
    }

    // Name, state and protocol are fetched because SCardStatus reports them together, then
    // dropped. An empty result means that the call failed.
    Apdu atr() {
        char name[256];
        DWORD name_length = sizeof(name);
        DWORD state = 0;
        DWORD protocol = 0;
        std::uint8_t atr[MAX_ATR_SIZE];
        DWORD atr_length = sizeof(atr);
        if (SCardStatus(card_, name, &name_length, &state, &protocol, atr, &atr_length) !=
            SCARD_S_SUCCESS) {
            return {};
        }
        return Apdu(atr, atr + atr_length);
    }

    SCARDCONTEXT context() const { return context_; }

  private:
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    bool established_ = false;
    bool connected_ = false;
};

}  // namespace tapquill::e2e
