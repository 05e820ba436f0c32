// The one place that knows the platform's PC/SC names: pcsc-lite without a suffix, winscard
// with the A suffix for 8-bit text, and the raw-protocol value that differs between them.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winscard.h>
#else
#include <winscard.h>
#endif

#include <cstdint>

namespace tapquill::reader::pcsc {

#ifdef _WIN32
using ReaderState = SCARD_READERSTATEA;
inline constexpr DWORD PROTOCOL_RAW = 0x10000;
#else
using ReaderState = SCARD_READERSTATE;
inline constexpr DWORD PROTOCOL_RAW = SCARD_PROTOCOL_RAW;
#endif

// PC/SC result codes as the unsigned 32-bit values that the tables are written in; pcsc-lite's
// LONG is 64 bits wide on Linux, winscard's is a signed 32-bit value.
[[nodiscard]] constexpr std::uint32_t result_code(LONG rc) {
    return static_cast<std::uint32_t>(rc);
}

inline LONG list_readers(SCARDCONTEXT context, LPSTR buffer, LPDWORD length) {
#ifdef _WIN32
    return SCardListReadersA(context, nullptr, buffer, length);
#else
    return SCardListReaders(context, nullptr, buffer, length);
#endif
}

inline LONG get_status_change(SCARDCONTEXT context, DWORD timeout, ReaderState* states,
                              DWORD count) {
#ifdef _WIN32
    return SCardGetStatusChangeA(context, timeout, states, count);
#else
    return SCardGetStatusChange(context, timeout, states, count);
#endif
}

inline LONG connect(SCARDCONTEXT context, const char* reader, DWORD share_mode, DWORD protocols,
                    SCARDHANDLE* card, DWORD* active_protocol) {
#ifdef _WIN32
    return SCardConnectA(context, reader, share_mode, protocols, card, active_protocol);
#else
    return SCardConnect(context, reader, share_mode, protocols, card, active_protocol);
#endif
}

inline LONG status(SCARDHANDLE card, DWORD* reader_length, DWORD* state, DWORD* protocol, BYTE* atr,
                   DWORD* atr_length) {
#ifdef _WIN32
    return SCardStatusA(card, nullptr, reader_length, state, protocol, atr, atr_length);
#else
    return SCardStatus(card, nullptr, reader_length, state, protocol, atr, atr_length);
#endif
}

}  // namespace tapquill::reader::pcsc
