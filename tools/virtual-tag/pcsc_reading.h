// What pcscd shows of this slot's reader, and what that says about our card:
// whether pcscd has counted it gone, or back, since it last showed otherwise.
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

// The last readings that showed our card and the reader empty, against which
// the next reading is judged: a change counts once pcscd has counted it.
class CardSighting {
  public:
    void saw_present(const ReaderReading& reading) { present_ = Count{reading}; }
    void saw_empty(const ReaderReading& reading) { empty_ = Count{reading}; }

    // An empty reader with the count unchanged since the card was seen is
    // pcscd not having polled yet, not a removal.
    [[nodiscard]] bool shows_removal(const ReaderReading& reading) const {
        return !reading.present && moved_since(present_, reading);
    }

    // pcscd shows a new card present a moment before it counts it: a reading
    // between the two still carries the empty reader's count, and taken as the
    // card's count it would make the next empty reader look like a removal.
    [[nodiscard]] bool shows_insertion(const ReaderReading& reading) const {
        return reading.present && moved_since(empty_, reading);
    }

  private:
    struct Count {
        explicit Count(const ReaderReading& reading)
            : events(reading.events), service(reading.service) {}
        unsigned events;
        std::uint64_t service;
    };

    // A count from an earlier pcscd says nothing: a new one counts from zero again.
    [[nodiscard]] static bool moved_since(const std::optional<Count>& count,
                                          const ReaderReading& reading) {
        const bool same_service = count && count->service == reading.service;
        return !same_service || reading.events != count->events;
    }

    std::optional<Count> present_;
    std::optional<Count> empty_;
};

}  // namespace tapquill::virtual_tag
