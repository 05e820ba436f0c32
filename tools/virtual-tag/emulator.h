// The virtual tag as the vpcd link and the control socket see it: the tag, the
// faults armed against it, its APDU log, and the control commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ndef/bytes.h"
#include "tag.h"

namespace tapquill::virtual_tag {

enum class FaultKind {
    status_word,          // answer with the status word alone; the command is not carried out
    short_answer,         // carry the command out, answer with only `length` bytes
    short_read,           // carry it out, keep only `length` data bytes of a good answer
    remove,               // take the tag away before the command; no answer
    remove_before_write,  // take the tag away before the next UPDATE BINARY of page `page`
};

struct Fault {
    FaultKind kind = FaultKind::status_word;
    std::size_t command = 0;  // 1-based number of the command it hits, counted since arming
    std::uint16_t status_word = 0;
    std::size_t length = 0;
    std::size_t page = 0;
};

// What to do with one command from vpcd.
struct Exchange {
    bool remove = false;  // close the link instead of answering
    Bytes response;
};

// What the I/O loop must do before a control request is answered.
enum class Action { none, insert, remove, swap, quit };

struct ControlResult {
    Action action = Action::none;
    std::vector<std::string> lines;  // the reply, last line "ok ..." or "error ..."
};

class Emulator {
  public:
    explicit Emulator(Tag tag) : tag_(std::move(tag)) {}

    [[nodiscard]] Exchange on_command(ByteView command);
    void note_event(std::string_view event);

    [[nodiscard]] Tag& tag() { return tag_; }
    [[nodiscard]] const Tag& tag() const { return tag_; }
    void replace_tag(Tag tag) { tag_ = std::move(tag); }

    void arm(Fault fault);
    void clear_faults() { faults_.clear(); }
    [[nodiscard]] std::size_t armed_faults() const { return faults_.size(); }
    [[nodiscard]] std::size_t commands_seen() const { return commands_seen_; }

    [[nodiscard]] const std::deque<std::string>& log() const { return log_; }
    void clear_log() { log_.clear(); }

    // `inserted` is the card's state as the I/O loop keeps it, for "status".
    [[nodiscard]] ControlResult execute(std::string_view line, bool inserted);

  private:
    void append_log(std::string line);
    bool take_fault(FaultKind kind, std::size_t number);
    std::vector<Fault>::iterator find_fault(ByteView command, std::size_t number);

    Tag tag_;
    std::vector<Fault> faults_;
    std::size_t commands_seen_ = 0;
    std::deque<std::string> log_;
};

// The text of `help` and of `virtual-tag --help`.
[[nodiscard]] std::vector<std::string> control_help();

}  // namespace tapquill::virtual_tag
