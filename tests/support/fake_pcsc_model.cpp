/*
 * Keeps the fake service's single state and decides how each PC/SC call goes. A C function first
 * calls begin_call, which numbers the call, gathers the matching injections into a Plan, runs
 * their actions and may throw. The function then takes the mutex, checks its context or card
 * handle where it needs one, and ends in finish, which stores the call and its result. tag_answer
 * plays the tag for transmitted commands and works on the card's own uid and memory.
 */
#include "fake_pcsc_model.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tapquill::fake_pcsc::model {
namespace {

// Records the call with its number and whether it threw. Call with the lock held.
void record_call(CallRecord call, const Plan& plan) {
    call.number = plan.number;
    call.threw = plan.what.has_value();
    state().record.push_back(std::move(call));
}

Bytes answer_with(ByteView data, std::uint8_t sw1, std::uint8_t sw2) {
    Bytes out(data.begin(), data.end());
    out.push_back(sw1);
    out.push_back(sw2);
    return out;
}

Bytes status_word(std::uint8_t sw1, std::uint8_t sw2) {
    return {sw1, sw2};
}

void throw_if_planned(CallRecord call, const Plan& plan) {
    if (!plan.what) {
        return;
    }
    {
        std::lock_guard lock(state().mutex);
        call.result = SCARD_F_UNKNOWN_ERROR;
        record_call(std::move(call), plan);
    }
    throw std::runtime_error(*plan.what);
}

}  // namespace

State& state() {
    static State s;
    return s;
}

Plan begin_call(const CallRecord& call) {
    const Fn fn = call.fn;
    Plan plan;
    {
        std::lock_guard lock(state().mutex);
        plan.number = ++state().counts[fn];
        for (const Injection& i : state().injections) {
            // Numbers count from 1 per function, and an injection with call 0 matches each of
            // them. Actions add up, but for what, code and answer the last matching injection
            // wins.
            if (i.fn != fn || (i.call != 0 && i.call != plan.number)) {
                continue;
            }
            if (i.action) {
                plan.actions.push_back(i.action);
            }
            if (i.what) {
                plan.what = i.what;
            }
            if (i.code) {
                plan.code = i.code;
            }
            if (i.answer) {
                plan.answer = i.answer;
            }
        }
    }
    // Run without the lock, so an action may call add_injection; what it adds can first apply to a
    // later call, since this plan is already made.
    for (const auto& action : plan.actions) {
        action();
    }
    throw_if_planned(call, plan);
    return plan;
}

LONG finish(CallRecord& call, const Plan& plan, LONG result) {
    call.result = result;
    record_call(call, plan);
    return result;
}

Bytes tag_answer(Card& card, ByteView c) {
    if (c.size() < 4) {
        return status_word(0x67, 0x00);
    }
    if (c[0] != 0xFF) {
        return status_word(0x6E, 0x00);
    }
    const std::uint8_t ins = c[1];
    if (ins == 0xCA) {
        if (c.size() != 5 || c[2] != 0x00) {
            return status_word(0x6A, 0x81);
        }
        return answer_with(card.uid, 0x90, 0x00);
    }
    if (ins == 0xB0) {
        if (c.size() != 5) {
            return status_word(0x67, 0x00);
        }
        const std::size_t start = std::size_t{c[3]} * 4;
        // Also refuses empty memory, so the modulo below does not divide by zero.
        if (start >= card.memory.size()) {
            return status_word(0x6A, 0x82);
        }
        // Length 0 means 16 bytes. Reads past the end wrap: with 64 bytes of memory, page 15
        // starts at 60 and yields bytes 60 to 63, then 0 to 11.
        const std::size_t n = c[4] == 0 ? 16 : c[4];
        Bytes data;
        for (std::size_t i = 0; i < n; ++i) {
            data.push_back(card.memory[(start + i) % card.memory.size()]);
        }
        return answer_with(data, 0x90, 0x00);
    }
    if (ins == 0xD6) {
        if (c.size() != 9 || c[4] != 0x04) {
            return status_word(0x67, 0x00);
        }
        const std::size_t start = std::size_t{c[3]} * 4;
        // A write does not wrap: with 64 bytes, page 15 ends exactly at 64 and fits, while page 16
        // is refused.
        if (start + 4 > card.memory.size()) {
            return status_word(0x6A, 0x82);
        }
        std::copy(c.begin() + 5, c.end(), card.memory.begin() + static_cast<long>(start));
        return status_word(0x90, 0x00);
    }
    return status_word(0x6D, 0x00);
}

bool context_open(SCARDCONTEXT context) {
    auto it = state().contexts.find(context);
    return it != state().contexts.end() && it->second.releases == 0;
}

LONG card_of(SCARDHANDLE handle, Card** card, CardState** cs) {
    auto it = state().cards.find(handle);
    if (it == state().cards.end() || it->second.disconnects > 0) {
        return SCARD_E_INVALID_HANDLE;
    }
    if (!context_open(it->second.context)) {
        it->second.outlived_context = true;
        return SCARD_E_INVALID_HANDLE;
    }
    Reader& reader = state().readers[it->second.reader];
    if (!reader.plugged) {
        return SCARD_E_READER_UNAVAILABLE;
    }
    // A new card in the same reader has another generation, so an old handle does not reach it.
    if (!reader.card || reader.generation != it->second.generation) {
        return SCARD_W_REMOVED_CARD;
    }
    *card = &*reader.card;
    *cs = &it->second;
    return SCARD_S_SUCCESS;
}

std::string multi_string() {
    if (state().reader_list) {
        return *state().reader_list;
    }
    std::string out;
    for (const Reader& r : state().readers) {
        if (r.plugged) {
            out += r.name;
            out += '\0';
        }
    }
    // With no plugged reader the string stays empty, which SCardListReaders turns into
    // SCARD_E_NO_READERS_AVAILABLE.
    if (!out.empty()) {
        out += '\0';
    }
    return out;
}

std::optional<std::size_t> find_reader(const char* name) {
    for (std::size_t i = 0; i < state().readers.size(); ++i) {
        // The index counts unplugged readers too, because CardState uses it on the full vector.
        if (state().readers[i].plugged && state().readers[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

void add_injection(Injection injection) {
    std::lock_guard lock(state().mutex);
    state().injections.push_back(std::move(injection));
}

}  // namespace tapquill::fake_pcsc::model
