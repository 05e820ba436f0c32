/*
 * Asks pcscd for reader names and for the state of one reader, through contexts that are released
 * with their owner. The watch establishes its context on the first reading and again after a
 * failed one, so a reading can be missing without ending the watch.
 */
#include "pcsc_watch.h"

#include <cstring>
#include <utility>

namespace tapquill::virtual_tag {

namespace {

// pcsc-lite keeps the reader's event count in the upper half of the state.
constexpr unsigned EVENT_COUNT_SHIFT = 16;

}  // namespace

std::expected<PcscContext, LONG> PcscContext::establish() {
    SCARDCONTEXT context = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        return std::unexpected(rv);
    }
    return PcscContext(context);
}

// The source gives up ownership, so the handle is released once. Ownership has its own flag, and
// no handle value has to stand for "none".
PcscContext::PcscContext(PcscContext&& other) noexcept
    : context_(std::exchange(other.context_, 0)), owned_(std::exchange(other.owned_, false)) {}

PcscContext& PcscContext::operator=(PcscContext&& other) noexcept {
    if (this != &other) {
        release();
        context_ = std::exchange(other.context_, 0);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

PcscContext::~PcscContext() {
    release();
}

void PcscContext::release() noexcept {
    if (owned_) {
        SCardReleaseContext(context_);
        owned_ = false;
    }
}

std::vector<std::string> list_readers(const PcscContext& context) {
    DWORD length = 0;
    // The first call asks for the size alone. If the list outgrows that size before the second
    // call, the second fails and the result is empty.
    if (SCardListReaders(context.get(), nullptr, nullptr, &length) != SCARD_S_SUCCESS ||
        length == 0) {
        return {};
    }
    std::vector<char> buffer(length, '\0');
    if (SCardListReaders(context.get(), nullptr, buffer.data(), &length) != SCARD_S_SUCCESS) {
        return {};
    }
    std::vector<std::string> names;
    // Names lie end to end, each closed by a zero, with an empty name last: "A\0B\0\0" gives A and
    // B.
    for (const char* name = buffer.data(); name < buffer.data() + length && *name != '\0';
         name += std::strlen(name) + 1) {
        names.emplace_back(name);
    }
    return names;
}

std::optional<ReaderReading> PcscWatch::read() {
    if (!context_) {
        auto established = PcscContext::establish();
        if (!established) {
            return std::nullopt;
        }
        context_ = std::move(*established);
        ++service_;
    }
    SCARD_READERSTATE state{};
    state.szReader = reader_.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardGetStatusChange(context_->get(), 0, &state, 1) != SCARD_S_SUCCESS) {
        // Dropping the context makes the next reading establish a new one under a new service
        // number, so older event counts are no longer compared with it.
        context_.reset();
        return std::nullopt;
    }
    if ((state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) != 0) {
        return std::nullopt;
    }
    // A state of 0x00030022 has the present bit 0x20 set and 3 in its upper half: card present, 3
    // events.
    return ReaderReading{(state.dwEventState & SCARD_STATE_PRESENT) != 0,
                         static_cast<unsigned>(state.dwEventState >> EVENT_COUNT_SHIFT), service_};
}

}  // namespace tapquill::virtual_tag
