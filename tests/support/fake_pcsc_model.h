// The fake PC/SC service's model: readers, cards, contexts and handles behind one mutex, the
// failures a test scripted, and the record of calls. Shared by the scripting side and the C API.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_pcsc.h"

namespace tapquill::fake_pcsc::model {

struct Reader {
    std::string name;
    std::optional<Card> card;
    unsigned generation = 0;  // changes whenever a card comes or goes
    bool plugged = true;
    std::optional<DWORD> event_state;
};

struct ContextState {
    int releases = 0;
};

struct CardState {
    SCARDCONTEXT context = 0;
    std::size_t reader = 0;
    unsigned generation = 0;
    int disconnects = 0;
    std::vector<DWORD> dispositions;
    bool outlived_context = false;  // used or disconnected after its context was released
};

struct Injection {
    Fn fn{};
    unsigned call = 0;
    std::optional<LONG> code;
    std::optional<Bytes> answer;
    std::optional<std::string> what;
    std::function<void()> action;
};

struct State {
    std::mutex mutex;
    std::vector<Reader> readers;
    std::optional<std::string> reader_list;
    std::vector<Injection> injections;
    std::map<Fn, unsigned> counts;
    std::vector<CallRecord> record;
    std::map<SCARDCONTEXT, ContextState> contexts;
    std::map<SCARDHANDLE, CardState> cards;
    SCARDCONTEXT next_context = 0x1000;
    SCARDHANDLE next_card = 0x2000;
};

// What applies to one call, taken under the lock and acted on outside it.
struct Plan {
    unsigned number = 0;
    std::vector<std::function<void()>> actions;
    std::optional<std::string> what;
    std::optional<LONG> code;
    std::optional<Bytes> answer;
};

State& state();

// How every call starts: counts it, runs the actions scripted for it, and records it and throws
// when the test said so. Call without the lock.
[[nodiscard]] Plan begin_call(const CallRecord& call);
// Records the call with its result; returns the result. Call with the lock held.
LONG finish(CallRecord& call, const Plan& plan, LONG result);

// The Type 2 tag behind a PC/SC part 3 reader.
[[nodiscard]] Bytes tag_answer(Card& card, ByteView c);

// The functions below are called with the lock held.
[[nodiscard]] bool context_open(SCARDCONTEXT context);
// The card behind an open handle, or the code a real service would give.
[[nodiscard]] LONG card_of(SCARDHANDLE handle, Card** card, CardState** cs);
// The plugged readers' names as a multi-string (or the list a test set instead).
[[nodiscard]] std::string multi_string();
[[nodiscard]] std::optional<std::size_t> find_reader(const char* name);

// Takes the lock itself.
void add_injection(Injection injection);

}  // namespace tapquill::fake_pcsc::model
