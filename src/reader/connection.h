// Opening one PC/SC context and card connection for one operation, on the reader chosen.
// The owners release what they hold on every path: the card with a reset, then the context.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/pcsc.h"
#include "reader/status.h"

namespace tapquill::reader {

inline constexpr std::string_view NO_READER_MESSAGE =
    "No NFC reader found. Is the reader plugged in?";

// One resource-manager context; shared by connect and the card handle it returns, released by
// the last holder.
class ScardContext {
  public:
    explicit ScardContext(SCARDCONTEXT context) noexcept : context_(context) {}
    ~ScardContext();
    ScardContext(const ScardContext&) = delete;
    ScardContext& operator=(const ScardContext&) = delete;

    [[nodiscard]] SCARDCONTEXT get() const noexcept { return context_; }

  private:
    SCARDCONTEXT context_;
};

using SharedContext = std::shared_ptr<const ScardContext>;

// One card connection. Dropping it disconnects with SCARD_RESET_CARD, then lets go of its share
// of the context.
class CardHandle {
  public:
    CardHandle(SharedContext context, SCARDHANDLE handle, DWORD protocol) noexcept
        : context_(std::move(context)), handle_(handle), protocol_(protocol) {}
    ~CardHandle();
    CardHandle(CardHandle&& other) noexcept;
    CardHandle& operator=(CardHandle&& other) noexcept;
    CardHandle(const CardHandle&) = delete;
    CardHandle& operator=(const CardHandle&) = delete;

    [[nodiscard]] SCARDHANDLE scard_handle() const noexcept { return handle_; }
    [[nodiscard]] DWORD protocol() const noexcept { return protocol_; }

  private:
    void disconnect() noexcept;

    SharedContext context_;
    SCARDHANDLE handle_ = 0;
    DWORD protocol_ = 0;
    bool connected_ = true;
};

struct Connection {
    std::string reader_name;  // the listed name decoded as UTF-8, U+FFFD for invalid sequences
    std::optional<CardHandle> card_handle;
};

// Opens a context, lists the readers, takes a status snapshot and connects to the chosen one.
// Fails only with NoReader or Error.
[[nodiscard]] std::expected<Connection, ReaderStatus> connect();

// The reader names in the first length bytes of a multi-string: each up to its NUL, ending at
// the first empty name or the end of the bytes.
[[nodiscard]] std::vector<std::string> split_reader_list(std::string_view bytes);

}  // namespace tapquill::reader
