#include "reader/status.h"

#include <utility>

#include "reader/commands.h"
#include "reader/connection.h"
#include "reader/inspect.h"

namespace tapquill::reader {

ReaderStatus poll_status(TagCache& cache) {
    // No reader, an error, or an empty reader: nothing to remember.
    auto connection = connect();
    if (!connection) {
        cache.reset();
        return std::move(connection.error());
    }
    if (!connection->card_handle) {
        cache.reset();
        return NoCard{std::move(connection->reader_name)};
    }
    const CardHandle& card = *connection->card_handle;

    // A card whose UID cannot be read shows as no card and keeps the cache.
    auto uid = read_uid(card);
    if (!uid) {
        return NoCard{std::move(connection->reader_name)};
    }

    // The same tag as last time: answer from the cache.
    if (cache && cache->uid == *uid) {
        return Card{std::move(connection->reader_name), *cache};
    }

    // A new tag: read it, remembering it only when the read succeeded.
    TagInfo info = inspect_tag(card, std::move(*uid));
    if (info.read_failed) {
        cache.reset();
    } else {
        cache = info;
    }
    return Card{std::move(connection->reader_name), std::move(info)};
}

std::expected<TagInfo, std::string> read_tag(TagCache& cache) {
    auto connection = connect();
    if (!connection) {
        return std::unexpected(status_message(std::move(connection.error())));
    }
    if (!connection->card_handle) {
        return std::unexpected(
            std::string("No tag on the reader. Place a tag on the reader and press Read again."));
    }
    const CardHandle& card = *connection->card_handle;
    auto uid = read_uid(card);
    if (!uid) {
        return std::unexpected(std::move(uid.error()));
    }
    TagInfo info = inspect_tag(card, std::move(*uid));
    if (info.read_failed) {
        cache.reset();
        return std::unexpected(info.note.value_or(std::string()));
    }
    cache = info;
    return info;
}

std::string status_message(ReaderStatus status) {
    if (auto* no_reader = std::get_if<NoReader>(&status)) {
        return std::move(no_reader->message);
    }
    if (auto* error = std::get_if<Error>(&status)) {
        return std::move(error->message);
    }
    // connect never fails with the other two; a caller that passes one still gets a sentence.
    return std::string(NO_READER_MESSAGE);
}

}  // namespace tapquill::reader
