// What the virtual tag asks pcscd: the reader list, and one reader's state so
// that insert and remove answer only once pcscd has seen the change.
#pragma once

#include <winscard.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pcsc_reading.h"

namespace tapquill::virtual_tag {

// Owns one PC/SC context.
class PcscContext {
  public:
    // The PC/SC result code when pcscd gives no context.
    [[nodiscard]] static std::expected<PcscContext, LONG> establish();

    PcscContext(PcscContext&& other) noexcept;
    PcscContext& operator=(PcscContext&& other) noexcept;
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;
    ~PcscContext();

    [[nodiscard]] SCARDCONTEXT get() const { return context_; }

  private:
    explicit PcscContext(SCARDCONTEXT context) : context_(context), owned_(true) {}
    void release() noexcept;

    SCARDCONTEXT context_ = 0;
    bool owned_ = false;
};

// The reader names of the PC/SC multi-string; none when PC/SC lists none.
[[nodiscard]] std::vector<std::string> list_readers(const PcscContext& context);

// Watches one reader, keeping a context from one reading to the next.
class PcscWatch {
  public:
    // An empty `reader` watches nothing.
    explicit PcscWatch(std::string reader) : reader_(std::move(reader)) {}

    [[nodiscard]] bool enabled() const { return !reader_.empty(); }

    // The reader as pcscd shows it now; nothing when it cannot tell.
    [[nodiscard]] std::optional<ReaderReading> read();

  private:
    std::string reader_;
    std::optional<PcscContext> context_;
    std::uint64_t service_ = 0;  // contexts established so far
};

}  // namespace tapquill::virtual_tag
