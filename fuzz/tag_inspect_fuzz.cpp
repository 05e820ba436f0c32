// Fuzz target: reading and polling a card whose every answer comes from the input, through the
// in-process fake PC/SC. The input picks the ATR, an optional PC/SC failure, then the raw answer
// (data and status word) of each exchange in turn.
#include <winscard.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "fake_pcsc.h"
#include "fuzz_checks.h"
#include "reader/status.h"

namespace {

namespace fake = tapquill::fake_pcsc;
using tapquill::Bytes;
using tapquill::ByteView;
using tapquill::fuzz::is_valid_utf8;
using tapquill::fuzz::require;
using tapquill::reader::TagInfo;

// Input layout:
//   flags: bits 0-1 the ATR (Type 2 00 03, Type 2 00 3A, storage card with the next two bytes as
//          its name, or a raw ATR: a length byte and the bytes); bit 2 polls first; bit 3 injects
//          one PC/SC failure, chosen by the next two bytes.
//   then answers: a length byte and that many bytes, the card's whole answer to the next
//   exchange; the length FF, or the end of the input, lets the tag itself answer.
class InputReader {
  public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool empty() const { return pos_ >= size_; }
    Bytes take(std::size_t n) {
        const std::size_t count = std::min(n, size_ - pos_);
        Bytes out(data_ + pos_, data_ + pos_ + count);
        pos_ += count;
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

constexpr std::array<LONG, 8> INJECTED_CODES = {
    SCARD_E_NO_SERVICE,        SCARD_W_REMOVED_CARD,         SCARD_E_NO_SMARTCARD,
    SCARD_E_TIMEOUT,           SCARD_E_NO_READERS_AVAILABLE, SCARD_F_INTERNAL_ERROR,
    SCARD_E_SHARING_VIOLATION, SCARD_E_INSUFFICIENT_BUFFER,
};

Bytes choose_atr(std::uint8_t flags, InputReader& input) {
    switch (flags & 0x03) {
        case 0:
            return fake::storage_card_atr(0x00, 0x03);
        case 1:
            return fake::storage_card_atr(0x00, 0x3A);
        case 2: {
            const std::uint8_t b13 = input.byte();
            return fake::storage_card_atr(b13, input.byte());
        }
        default:
            return input.take(input.byte() % (MAX_ATR_SIZE + 1));
    }
}

void inject_failure(InputReader& input) {
    const std::uint8_t where = input.byte();
    const std::uint8_t code = input.byte();
    fake::fail(static_cast<fake::Fn>(where % 8), 1u + (where >> 3) % 6u,
               INJECTED_CODES[code % INJECTED_CODES.size()]);
}

// A tag that answers for itself once the input has no more answers: an NTAG213 holding a link.
fake::Card fallback_tag() {
    const Bytes data = {0x03, 0x0E, 0xD1, 0x01, 0x0A, 0x55, 0x04, 0x65, 0x78, 0x61,
                        0x6D, 0x70, 0x6C, 0x65, 0x2E, 0x63, 0x6F, 0x6D, 0xFE};
    return fake::ntag213(data);
}

void check_tag(const TagInfo& tag) {
    require(!tag.kind.empty(), "tag without a kind");
    require(is_valid_utf8(tag.uid) && is_valid_utf8(tag.kind), "uid or kind not valid UTF-8");
    require(!tag.note || is_valid_utf8(*tag.note), "note not valid UTF-8");
    for (const auto& record : tag.records) {
        require(is_valid_utf8(record.kind) && is_valid_utf8(record.value),
                "record not valid UTF-8");
    }
    require(!tag.read_failed || tag.note, "failed read without a note");
    require(!tag.read_failed || tag.records.empty(), "failed read with records");
    require(!tag.capacity || tag.formatted, "capacity of an unformatted tag");
    require(!tag.used || tag.capacity, "used without capacity");
    require(!tag.used || *tag.used <= *tag.capacity, "used beyond capacity");
    require(!tag.used || tag.raw.size() == 16 + *tag.capacity, "raw is not header + data area");
    require(tag.records.empty() || tag.used, "records without used");
}

void check_cache(const tapquill::reader::TagCache& cache) {
    require(!cache || !cache->read_failed, "a failed read entered the cache");
}

void poll(tapquill::reader::TagCache& cache) {
    const auto status = tapquill::reader::poll_status(cache);
    if (const auto* card = std::get_if<tapquill::reader::Card>(&status)) {
        check_tag(card->tag);
        if (card->tag.read_failed) {
            require(!cache, "a failed poll left the cache filled");
        } else {
            require(cache && *cache == card->tag, "the cache differs from the polled tag");
        }
    } else if (std::holds_alternative<tapquill::reader::NoReader>(status) ||
               std::holds_alternative<tapquill::reader::Error>(status)) {
        require(!cache, "a failed connect left the cache filled");
    }
    check_cache(cache);
}

void read(tapquill::reader::TagCache& cache) {
    const auto before = cache;
    const auto result = tapquill::reader::read_tag(cache);
    if (result) {
        check_tag(*result);
        require(!result->read_failed, "read_tag returned a failed read");
        require(cache && *cache == *result, "the cache differs from the read tag");
    } else {
        require(!result.error().empty(), "read_tag failed without a message");
        require(is_valid_utf8(result.error()), "read_tag message not valid UTF-8");
        require(!cache || cache == before, "a failed read changed the cache");
    }
    check_cache(cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The responder outlives this call inside the fake's card, so it reads its own copy.
    const auto copy = std::make_shared<Bytes>(data, data + size);
    const auto input = std::make_shared<InputReader>(copy->data(), copy->size());

    fake::reset();
    const std::uint8_t flags = input->byte();
    fake::Card card = fallback_tag();
    card.atr = choose_atr(flags, *input);
    if (flags & 0x08) {
        inject_failure(*input);
    }
    card.responder = [input, copy](ByteView) -> std::optional<Bytes> {
        if (input->empty()) {
            return std::nullopt;
        }
        const std::uint8_t length = input->byte();
        if (length == 0xFF) {
            return std::nullopt;
        }
        return input->take(length);
    };
    fake::add_reader("ACS ACR122U PICC Interface 00", std::move(card));

    tapquill::reader::TagCache cache;
    if (flags & 0x04) {
        poll(cache);
        read(cache);
    } else {
        read(cache);
        poll(cache);
    }
    poll(cache);

    const std::string faults = fake::resource_faults();
    require(faults.empty(), faults);
    fake::reset();
    return 0;
}
