// What pcscd shows of this slot's reader, and what that says about our card:
// whether pcscd has seen it go since it last showed it present.
#pragma once

#include <cstdint>
#include <optional>

namespace tapquill::virtual_tag {

struct ReaderReading {
    bool present = false;
    unsigned events = 0;  // pcsc-lite's count of insertions and removals
    // Which context gave the reading: a lost context may mean a new pcscd.
    std::uint64_t service = 0;
};

// The last reading that showed our card, against which an empty reader is judged.
class CardSighting {
  public:
    void saw_present(const ReaderReading& reading) {
        events_ = reading.events;
        service_ = reading.service;
    }

    // An empty reader with the count unchanged since the card was seen is
    // pcscd not having polled yet, not a removal.
    [[nodiscard]] bool shows_removal(const ReaderReading& reading) const {
        if (reading.present) {
            return false;
        }
        // A count from an earlier pcscd says nothing: a new one counts from zero again.
        const bool same_service = events_ && service_ == reading.service;
        return !same_service || reading.events != *events_;
    }

  private:
    std::optional<unsigned> events_;
    std::uint64_t service_ = 0;
};

}  // namespace tapquill::virtual_tag
