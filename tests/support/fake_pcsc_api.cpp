// The pcsc-lite C functions that the tag library calls, defined on top of the fake's model.
#include "fake_pcsc.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "fake_pcsc_model.h"

using namespace tapquill::fake_pcsc;
using namespace tapquill::fake_pcsc::model;
using tapquill::Bytes;

namespace {

// What a call in a context meets first, with the lock held: the code a test planned for the
// call, else SCARD_E_INVALID_HANDLE for a context that is not open.
std::optional<LONG> refusal_in_context(const Plan& plan, SCARDCONTEXT context) {
    // A planned code ends the call whatever its value, so planning SCARD_S_SUCCESS returns success
    // with the outputs unwritten.
    if (plan.code) {
        return plan.code;
    }
    if (!context_open(context)) {
        return SCARD_E_INVALID_HANDLE;
    }
    return std::nullopt;
}

// What a call on a card meets first, with the lock held: the code a test planned for the call,
// else the code for a handle that no longer reaches its card.
std::optional<LONG> refusal_on_card(const Plan& plan, SCARDHANDLE handle, Card** card,
                                    CardState** cs) {
    if (plan.code) {
        return plan.code;
    }
    // card_of sets card and cs only on success, so callers may use them only after this function
    // returns nullopt. It also marks a handle whose context was released; a planned code skips
    // that mark.
    if (const LONG rc = card_of(handle, card, cs); rc != SCARD_S_SUCCESS) {
        return rc;
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

#ifdef _WIN32
// MinGW's <winscard.h> declares the protocol control blocks as data imported from winscard.dll:
// code that uses them reads the address from the import pointer __imp_<name>, which the import
// library would provide. Without winscard.dll the fake provides those pointers.
namespace {
const SCARD_IO_REQUEST FAKE_T0_PCI = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST FAKE_T1_PCI = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST FAKE_RAW_PCI = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}  // namespace
// A const object has internal linkage by default. Declaring the pointer extern first, with its
// assembler name, keeps the symbol visible to the linker when the definition below follows.
extern const SCARD_IO_REQUEST* const FAKE_T0_IMPORT __asm__("__imp_g_rgSCardT0Pci");
extern const SCARD_IO_REQUEST* const FAKE_T1_IMPORT __asm__("__imp_g_rgSCardT1Pci");
extern const SCARD_IO_REQUEST* const FAKE_RAW_IMPORT __asm__("__imp_g_rgSCardRawPci");
const SCARD_IO_REQUEST* const FAKE_T0_IMPORT = &FAKE_T0_PCI;
const SCARD_IO_REQUEST* const FAKE_T1_IMPORT = &FAKE_T1_PCI;
const SCARD_IO_REQUEST* const FAKE_RAW_IMPORT = &FAKE_RAW_PCI;
#else
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
#endif

LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    CallRecord call;
    call.fn = Fn::establish_context;
    call.scope = dwScope;
    // begin_call locks the mutex itself, and std::mutex is not recursive, so each function here
    // calls it before taking the lock. A planned exception also leaves from this line.
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    if (plan.code) {
        return finish(call, plan, *plan.code);
    }
    if (phContext == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    // The counter starts at 0x1000, so the first context is 0x1001. Ids count up instead of being
    // reused, so a released one stays recognisable in the map.
    const SCARDCONTEXT context = ++state().next_context;
    state().contexts[context] = ContextState{};
    *phContext = context;
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    CallRecord call;
    call.fn = Fn::release_context;
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    // The map is searched directly instead of through context_open, because a context released
    // before must still be found and counted.
    auto it = state().contexts.find(hContext);
    if (it == state().contexts.end()) {
        return finish(call, plan, plan.code.value_or(SCARD_E_INVALID_HANDLE));
    }
    // Counted before the planned code is looked at, so a release that a test makes fail still
    // closes the context: releases goes from 0 to 1 and context_open returns false afterwards.
    ++it->second.releases;
    // Handles still connected at this moment are marked. Their entries stay in the map, and
    // card_of refuses later calls on them.
    for (auto& [handle, card] : state().cards) {
        if (card.context == hContext && card.disconnects == 0) {
            card.outlived_context = true;
        }
    }
    const LONG result = it->second.releases == 1 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
    return finish(call, plan, plan.code.value_or(result));
}

LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders) {
    CallRecord call;
    call.fn = Fn::list_readers;
    call.buffer_given = mszReaders != nullptr;
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    if (const auto refused = refusal_in_context(plan, hContext)) {
        return finish(call, plan, *refused);
    }
    // The length must be a real capacity: the fake fills the caller's buffer and does not allocate
    // one for SCARD_AUTOALLOCATE.
    if (pcchReaders == nullptr || *pcchReaders == SCARD_AUTOALLOCATE) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    // Readers A and B give A, NUL, B, NUL, NUL, a size of 5 that counts the closing NULs.
    const std::string list = multi_string();
    if (list.empty()) {
        return finish(call, plan, SCARD_E_NO_READERS_AVAILABLE);
    }
    // The same variable brings the capacity in and takes the needed size out, so the capacity is
    // saved first. With 3 given and 5 needed, the caller gets SCARD_E_INSUFFICIENT_BUFFER and
    // reads 5.
    const DWORD given = *pcchReaders;
    *pcchReaders = static_cast<DWORD>(list.size());
    if (mszReaders == nullptr) {
        return finish(call, plan, SCARD_S_SUCCESS);
    }
    if (given < list.size()) {
        return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
    }
    std::memcpy(mszReaders, list.data(), list.size());
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* rgReaderStates,
                          DWORD cReaders) {
    CallRecord call;
    call.fn = Fn::get_status_change;
    call.timeout = dwTimeout;
    // Names are copied before begin_call, so they are in the record even when the call is refused
    // or throws. A null array adds none, and a null name is recorded as empty.
    for (DWORD i = 0; rgReaderStates != nullptr && i < cReaders; ++i) {
        call.readers.emplace_back(rgReaderStates[i].szReader ? rgReaderStates[i].szReader : "");
    }
    // The call does not wait: the timeout is only recorded. Actions scripted for it run inside
    // begin_call, so a card they insert or remove shows in the states filled below.
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    if (const auto refused = refusal_in_context(plan, hContext)) {
        return finish(call, plan, *refused);
    }
    if (cReaders > 0 && rgReaderStates == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    for (DWORD i = 0; i < cReaders; ++i) {
        SCARD_READERSTATE& rs = rgReaderStates[i];
        const auto index = rs.szReader ? find_reader(rs.szReader) : std::nullopt;
        if (!index) {
            return finish(call, plan, SCARD_E_UNKNOWN_READER);
        }
        const Reader& reader = state().readers[*index];
        // The changed bit is set without comparing the caller's dwCurrentState, so a successful
        // call reports a change unless event_state replaces the value.
        DWORD event = SCARD_STATE_CHANGED | (reader.card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
        rs.cbAtr = 0;
        if (reader.card) {
            const std::size_t n = std::min(reader.card->atr.size(), sizeof rs.rgbAtr);
            std::copy_n(reader.card->atr.begin(), n, rs.rgbAtr);
            rs.cbAtr = static_cast<DWORD>(n);
        }
        rs.dwEventState = reader.event_state.value_or(event);
    }
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                  DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
    CallRecord call;
    call.fn = Fn::connect;
    call.reader = szReader ? szReader : "";
    // Share mode and preferred protocols are recorded but do not affect the outcome: the active
    // protocol is the card's own.
    call.share_mode = dwShareMode;
    call.preferred_protocols = dwPreferredProtocols;
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    if (const auto refused = refusal_in_context(plan, hContext)) {
        return finish(call, plan, *refused);
    }
    if (szReader == nullptr || phCard == nullptr || pdwActiveProtocol == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    const auto index = find_reader(szReader);
    if (!index) {
        return finish(call, plan, SCARD_E_UNKNOWN_READER);
    }
    const Reader& reader = state().readers[*index];
    if (!reader.card) {
        return finish(call, plan, SCARD_E_NO_SMARTCARD);
    }
    const SCARDHANDLE handle = ++state().next_card;
    CardState card;
    card.context = hContext;
    card.reader = *index;
    // The snapshot ties the handle to this insertion. If the card is swapped and the reader's
    // generation moves from 3 to 5, card_of finds 3 against 5 and returns SCARD_W_REMOVED_CARD.
    card.generation = reader.generation;
    state().cards[handle] = std::move(card);
    *phCard = handle;
    *pdwActiveProtocol = reader.card->protocol;
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer,
                   DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                   LPDWORD pcbRecvLength) {
    CallRecord call;
    call.fn = Fn::transmit;
    if (pbSendBuffer != nullptr) {
        call.command.assign(pbSendBuffer, pbSendBuffer + cbSendLength);
    }
    call.pci_protocol = pioSendPci ? pioSendPci->dwProtocol : 0;
    call.recv_pci_given = pioRecvPci != nullptr;
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    Card* card = nullptr;
    CardState* cs = nullptr;
    if (const auto refused = refusal_on_card(plan, hCard, &card, &cs)) {
        return finish(call, plan, *refused);
    }
    if (pioSendPci == nullptr || pbSendBuffer == nullptr || pbRecvBuffer == nullptr ||
        pcbRecvLength == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    if (pioSendPci->dwProtocol != card->protocol) {
        return finish(call, plan, SCARD_E_PROTO_MISMATCH);
    }
    // A planned answer comes first, then the card's responder, then the built-in tag when neither
    // gave a reply. The responder runs with the lock held, so it must not call anything that locks
    // the mutex, such as begin_call.
    std::optional<Bytes> reply = plan.answer;
    if (!reply && card->responder) {
        reply = card->responder(call.command);
    }
    if (!reply) {
        reply = tag_answer(*card, call.command);
    }
    // The reply already exists here, so a command that writes tag memory has taken effect even
    // when the buffer is too small. The needed size is reported in either case.
    const DWORD room = *pcbRecvLength;
    *pcbRecvLength = static_cast<DWORD>(reply->size());
    if (room < reply->size()) {
        return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
    }
    std::copy(reply->begin(), reply->end(), pbRecvBuffer);
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardStatus(SCARDHANDLE hCard, LPSTR mszReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                 LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
    CallRecord call;
    call.fn = Fn::status;
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    Card* card = nullptr;
    CardState* cs = nullptr;
    if (const auto refused = refusal_on_card(plan, hCard, &card, &cs)) {
        return finish(call, plan, *refused);
    }
    const std::string& name = state().readers[cs->reader].name;
    // Each output may be null and is then skipped. The reported name length includes the closing
    // NUL: a name of 3 characters needs 4.
    if (pcchReaderLen != nullptr) {
        const DWORD room = *pcchReaderLen;
        *pcchReaderLen = static_cast<DWORD>(name.size() + 1);
        if (mszReaderName != nullptr) {
            if (room < name.size() + 1) {
                return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
            }
            std::memcpy(mszReaderName, name.c_str(), name.size() + 1);
        }
    }
    if (pdwState != nullptr) {
        *pdwState = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
    }
    if (pdwProtocol != nullptr) {
        *pdwProtocol = card->protocol;
    }
    if (pcbAtrLen != nullptr) {
        // A null pbAtr makes this a size query. Otherwise the capacity must hold the full ATR,
        // since nothing is cut here as it is in SCardGetStatusChange.
        const DWORD room = *pcbAtrLen;
        *pcbAtrLen = static_cast<DWORD>(card->atr.size());
        if (pbAtr != nullptr) {
            if (room < card->atr.size()) {
                return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
            }
            std::copy(card->atr.begin(), card->atr.end(), pbAtr);
        }
    }
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    CallRecord call;
    call.fn = Fn::disconnect;
    call.disposition = dwDisposition;
    const Plan plan = begin_call(call);
    std::lock_guard lock(state().mutex);
    // Searched directly instead of through card_of, so a handle can still be disconnected after
    // its card or reader is gone, and a repeated disconnect is found and counted.
    auto it = state().cards.find(hCard);
    if (it == state().cards.end()) {
        return finish(call, plan, plan.code.value_or(SCARD_E_INVALID_HANDLE));
    }
    CardState& card = it->second;
    // The count rises even when a test plans a failure, so the handle is closed afterwards in
    // either case.
    ++card.disconnects;
    card.dispositions.push_back(dwDisposition);
    if (!context_open(card.context)) {
        card.outlived_context = true;
    }
    const LONG result = card.disconnects == 1 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
    return finish(call, plan, plan.code.value_or(result));
}

}  // extern "C"
