/*
 * Plays the tag's side of card traffic and interprets the text commands that control it.
 * on_command counts each APDU, lets an armed fault change or suppress the answer, otherwise asks
 * tag_, and logs the exchange. execute works on the same tag, fault list and log, and returns
 * reply lines plus an action such as insert or swap, which is left to the caller. Counted faults
 * are armed relative to commands_seen_, so the moment a control line arrives between card commands
 * decides which one it hits.
 */
#include "emulator.h"

#include <charconv>
#include <optional>

#include "hex.h"

namespace tapquill::virtual_tag {

namespace {

constexpr std::size_t LOG_LIMIT = 100000;

// Splits at blanks, tabs and CR, so a line ended by CR LF works too. Runs of blanks give no empty
// words. The words are views into line and must not outlive it.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// Decimal, or hexadecimal after "0x".
std::optional<std::size_t> parse_number(std::string_view text) {
    int base = 10;
    // Needs something after 0x: a bare "0x" stays decimal and is refused below, because the x is
    // left over. "0x1F" gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be a number: "12a", "-1", an empty text and a value too large for size_t
    // are all refused.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

ControlResult ok(std::string value = {}) {
    return {Action::none, {value.empty() ? std::string("ok") : "ok " + value}};
}

ControlResult error(std::string message) {
    return {Action::none, {"error " + message}};
}

ControlResult from(const std::expected<void, std::string>& result) {
    return result ? ok() : error(result.error());
}

bool is_update_binary(ByteView command) {
    return command.size() >= 4 && command[0] == CLA_STORAGE && command[1] == INS_UPDATE_BINARY;
}

std::string family_name(Family family) {
    switch (family) {
        case Family::type2:
            return "type2";
        case Family::classic:
            return "classic";
        case Family::iso14443_4:
            return "iso14443-4";
    }
    return "unknown";
}

}  // namespace

void Emulator::append_log(std::string line) {
    // A full log loses its oldest line, so a long run keeps the latest 100000.
    if (log_.size() >= LOG_LIMIT) {
        log_.pop_front();
    }
    log_.push_back(std::move(line));
}

void Emulator::note_event(std::string_view event) {
    append_log("event " + std::string(event));
}

// Turns "the Nth command from now" into an absolute number: after 10 commands, N 3 becomes 13.
// on_command raises the counter before it compares, so N 1 is the very next command. A page fault
// has no count and is left alone.
void Emulator::arm(Fault fault) {
    if (fault.kind != FaultKind::remove_before_write) {
        fault.command += commands_seen_;
    }
    faults_.push_back(fault);
}

// Returns the first match in the order of arming, so a command meets at most one fault. Page
// faults look at the command itself, the others at its number.
std::vector<Fault>::iterator Emulator::find_fault(ByteView command, std::size_t number) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind == FaultKind::remove_before_write) {
            if (is_update_binary(command) && addressed_page(command) == it->page) {
                return it;
            }
        } else if (it->command == number) {
            return it;
        }
    }
    return faults_.end();
}

Exchange Emulator::on_command(ByteView command) {
    // Counted even when a fault takes the tag away or replaces the answer, since the numbers of
    // armed faults refer to this count.
    const std::size_t number = ++commands_seen_;
    Exchange exchange;
    const auto fault_it = find_fault(command, number);
    if (fault_it == faults_.end()) {
        exchange.response = tag_.answer(command);
    } else {
        // Copied because erase invalidates the iterator. Erasing makes a fault fire once.
        const Fault fault = *fault_it;
        faults_.erase(fault_it);
        switch (fault.kind) {
            case FaultKind::remove:
            case FaultKind::remove_before_write:
                // The tag is not asked, so its memory stays as it was; the log shows "-" for the
                // missing response, then the event.
                append_log("apdu " + to_hex(command) + " -");
                note_event("removed-by-fault");
                exchange.remove = true;
                return exchange;
            case FaultKind::status_word:
                // The command is not passed to the tag, so a write answered this way changes
                // nothing. 0x6A82 goes out as 6A 82.
                exchange.response = {static_cast<std::uint8_t>(fault.status_word >> 8),
                                     static_cast<std::uint8_t>(fault.status_word & 0xFF)};
                break;
            case FaultKind::short_answer:
                // The tag gets the command as usual and only its answer is cut, status word
                // included: 18 bytes with length 1 become 1. A shorter answer is left as it is.
                exchange.response = tag_.answer(command);
                if (exchange.response.size() > fault.length) {
                    exchange.response.resize(fault.length);
                }
                break;
            case FaultKind::short_read: {
                Bytes& response = exchange.response;
                response = tag_.answer(command);
                // Only a success answer is cut. With 16 data bytes, 90 00 and length 4, bytes 4 to
                // 15 are erased and 4 data bytes plus 90 00 remain; an error status passes
                // unchanged.
                const bool good = response.size() >= 2 && response[response.size() - 2] == 0x90 &&
                                  response.back() == 0x00;
                if (good && response.size() - 2 > fault.length) {
                    response.erase(response.begin() + static_cast<std::ptrdiff_t>(fault.length),
                                   response.end() - 2);
                }
                break;
            }
        }
    }
    // Logged after the fault was applied, so the log shows the answer as it is returned.
    append_log("apdu " + to_hex(command) + " " + to_hex(exchange.response));
    return exchange;
}

// inserted is the caller's knowledge of the reader; it serves the status line and decides whether
// a new ATR needs a swap. An empty line gets an error, so it too has a reply.
ControlResult Emulator::execute(std::string_view line, bool inserted) {
    const std::vector<std::string_view> words = split_words(line);
    if (words.empty()) {
        return error("empty command (try help)");
    }
    const std::string_view verb = words[0];
    const std::size_t argc = words.size() - 1;
    // Index 1 is the first word after the verb. A missing word and a malformed one both give
    // nothing, so one test covers both in the usage checks.
    auto arg_number = [&](std::size_t i) -> std::optional<std::size_t> {
        return i <= argc ? parse_number(words[i]) : std::nullopt;
    };
    auto arg_hex = [&](std::size_t i) -> std::optional<Bytes> {
        return i <= argc ? parse_hex(words[i]) : std::nullopt;
    };

    if (verb == "help") {
        ControlResult result;
        for (const std::string& help_line : control_help()) {
            result.lines.push_back("* " + help_line);
        }
        result.lines.emplace_back("ok");
        return result;
    }
    if (verb == "status") {
        return ok(std::string("inserted=") + (inserted ? "1" : "0") +
                  " profile=" + std::string(tag_.profile().name) +
                  " family=" + family_name(tag_.profile().family) + " uid=" + to_hex(tag_.uid()) +
                  " commands=" + std::to_string(commands_seen_) +
                  " faults=" + std::to_string(faults_.size()));
    }
    if (verb == "insert" || verb == "remove" || verb == "quit") {
        if (argc != 0) {
            return error(std::string(verb) + " takes no argument");
        }
        ControlResult result = ok();
        // The tag itself does not change here; the caller acts on the result.
        result.action = verb == "insert"   ? Action::insert
                        : verb == "remove" ? Action::remove
                                           : Action::quit;
        return result;
    }
    if (verb == "profile") {
        const Profile* profile = argc == 1 ? find_profile(words[1]) : nullptr;
        if (profile == nullptr) {
            return error("usage: profile NAME (see help for the names)");
        }
        // pcscd reads the ATR only when a card arrives: a new ATR needs a new card.
        const bool new_atr = Tag(*profile, tag_.uid()).atr() != tag_.atr();
        // The UID carries over to the new card, the memory does not. The ATRs had to be compared
        // before this line, which replaces the old one.
        tag_ = Tag(*profile, tag_.uid());
        ControlResult result = ok();
        // Only a card already on the reader has to be swapped.
        result.action = inserted && new_atr ? Action::swap : Action::none;
        return result;
    }
    if (verb == "atr") {
        // "none" gives an empty ATR, which is a value and so differs from nullopt, which leads to
        // the usage error.
        const auto atr = argc != 1            ? std::nullopt
                         : words[1] == "none" ? std::optional<Bytes>(Bytes{})
                                              : arg_hex(1);
        if (!atr) {
            return error("usage: atr HEX|none");
        }
        const bool new_atr = *atr != tag_.atr();
        if (auto set = tag_.set_atr(*atr); !set) {
            return error(set.error());
        }
        ControlResult result = ok();
        result.action = inserted && new_atr ? Action::swap : Action::none;
        return result;
    }
    if (verb == "uid") {
        const auto uid = argc == 1 ? arg_hex(1) : std::nullopt;
        if (!uid) {
            return error("usage: uid HEX");
        }
        return from(tag_.set_uid(*uid));
    }
    if (verb == "load") {
        const auto image = argc == 1 ? arg_hex(1) : std::nullopt;
        if (!image) {
            return error("usage: load HEX (the whole memory image)");
        }
        return from(tag_.load(*image));
    }
    if (verb == "dump") {
        return ok(to_hex(tag_.memory()));
    }
    if (verb == "poke") {
        const auto page = arg_number(1);
        const auto bytes = arg_hex(2);
        // argc is tested too, because the two lookups would not notice extra words.
        if (argc != 2 || !page || !bytes) {
            return error("usage: poke PAGE HEX");
        }
        return from(tag_.poke(*page, *bytes));
    }
    if (verb == "fault") {
        const std::string_view kind = argc >= 1 ? words[1] : std::string_view{};
        const auto n = arg_number(2);
        Fault fault;
        if (kind == "clear" && argc == 1) {
            clear_faults();
            return ok();
        }
        // N counts from 1; 0 would name a command already answered.
        if (!n || *n == 0) {
            return error(
                "usage: fault sw|short|read|remove N ... | fault remove-write PAGE | "
                "fault clear");
        }
        fault.command = *n;
        if (kind == "sw" && argc == 3) {
            const auto sw = arg_hex(3);
            if (!sw || sw->size() != 2) {
                return error("usage: fault sw N SW1SW2 (e.g. 6A82)");
            }
            fault.kind = FaultKind::status_word;
            fault.status_word = static_cast<std::uint16_t>((*sw)[0] << 8 | (*sw)[1]);
        } else if (kind == "short" && (argc == 2 || argc == 3)) {
            fault.kind = FaultKind::short_answer;
            const auto length = argc == 3 ? arg_number(3) : std::optional<std::size_t>(1);
            if (!length) {
                return error("usage: fault short N [LENGTH]");
            }
            fault.length = *length;
        } else if (kind == "read" && argc == 3) {
            const auto length = arg_number(3);
            if (!length) {
                return error("usage: fault read N BYTES");
            }
            fault.kind = FaultKind::short_read;
            fault.length = *length;
        } else if (kind == "remove" && argc == 2) {
            fault.kind = FaultKind::remove;
        } else if (kind == "remove-write" && argc == 2) {
            fault.kind = FaultKind::remove_before_write;
            // The number is a page here; find_fault ignores the command field for this kind.
            fault.page = *n;
        } else {
            return error(
                "usage: fault sw|short|read|remove N ... | fault remove-write PAGE | "
                "fault clear");
        }
        // Reached only once the arguments have passed their checks, so a refused line arms
        // nothing.
        arm(fault);
        return ok();
    }
    if (verb == "log") {
        ControlResult result;
        result.lines.reserve(log_.size() + 1);
        for (const std::string& entry : log_) {
            result.lines.push_back("* " + entry);
        }
        result.lines.emplace_back("ok");
        return result;
    }
    if (verb == "clear-log") {
        clear_log();
        return ok();
    }
    return error("unknown command '" + std::string(verb) + "' (try help)");
}

std::vector<std::string> control_help() {
    std::vector<std::string> lines = {
        "Control protocol: one command per line (LF); the reply is zero or more",
        "data lines beginning with \"* \", then one line \"ok\", \"ok VALUE\" or",
        "\"error MESSAGE\". Numbers are decimal or 0x-hex; HEX is one word of hex digit",
        "pairs in either case, ':' allowed between pairs (04:51:7A...).",
        "",
        "  status                 ok inserted=0|1 profile=NAME family=F uid=HEX commands=N "
        "faults=N",
        "  insert                 put the tag on the reader; ok once PC/SC shows it",
        "  remove                 take it away; ok once PC/SC shows the reader empty",
        "  profile NAME           new card of that profile (factory image, same UID);",
        "                         while inserted and the ATR changes: a remove and an insert",
        "  atr HEX|none           the ATR sent from now on, 0-33 bytes, taken as it is",
        "                         (until the next profile); while inserted, a new one is",
        "                         a remove and an insert",
        "  uid HEX                set the UID (7 bytes on Type 2 tags: pages 0-2 with BCCs)",
        "  load HEX               replace the whole memory image (pages x 4 bytes)",
        "  dump                   ok HEX: the whole memory image",
        "  poke PAGE HEX          set whole pages from PAGE on, ignoring locks",
        "  fault sw N SW          answer the Nth command from now with status word SW only",
        "  fault short N [LEN]    carry out the Nth command, answer only LEN bytes (default 1)",
        "  fault read N BYTES     carry out the Nth command, keep BYTES data bytes + 90 00",
        "  fault remove N         take the tag away before the Nth command (no answer)",
        "  fault remove-write P   take the tag away before the next UPDATE BINARY of page P",
        "  fault clear            disarm every fault",
        "  log                    * apdu CMD RESPONSE (RESPONSE '-' when none) | * event NAME",
        "  clear-log              empty the log",
        "  help                   this text",
        "  quit                   stop the emulator",
        "",
        "Profiles:",
    };
    for (const Profile& profile : profiles()) {
        std::string line = "  " + std::string(profile.name);
        // Pads to 25 characters so the descriptions line up: two blanks and a 10-letter name get
        // 13 more. A name over 23 characters would be cut.
        line.resize(25, ' ');
        lines.push_back(line + std::string(profile.description));
    }
    return lines;
}

}  // namespace tapquill::virtual_tag
