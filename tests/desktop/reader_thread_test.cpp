/*
 * Drives reader_thread against a fake PC/SC stack and checks what it publishes in the shared state
 * and when it asks for a repaint. The fixture wraps the poll operation and the repaint callback so
 * that both raise counters, and the tests wait on those counters or on the shared state instead of
 * sleeping for a guessed time. Jobs enter through tx_, and dropping tx_ is what ends the thread.
 * Tests that preset the shared state do so before start(), while no other thread can touch it.
 */
#include "reader_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_pcsc.h"
#include "ndef/encode.h"

namespace tapquill::desktop {
namespace {

namespace fake = fake_pcsc;
using namespace std::chrono_literals;

// An upper bound for the waits, which return as soon as their condition holds; only a failing test
// uses it up.
constexpr auto PATIENCE = 10s;

Bytes tlv_of(std::vector<Bytes> records) {
    // Chains single records into one message: only the first keeps MB, only the last ME.
    Bytes message;
    // With three records whose header byte is 0xD1, the first becomes 0x91, the middle one 0x11
    // and the last 0x51. A single record passes both tests and stays 0xD1.
    for (std::size_t i = 0; i < records.size(); ++i) {
        Bytes record = std::move(records[i]);
        if (i != 0) {
            record[0] = static_cast<std::uint8_t>(record[0] & ~0x80);
        }
        if (i + 1 != records.size()) {
            record[0] = static_cast<std::uint8_t>(record[0] & ~0x40);
        }
        message.insert(message.end(), record.begin(), record.end());
    }
    return ndef::wrap_tlv(message);
}

Bytes text_record(std::string text) {
    return ndef::encode_record(ndef::Text{std::move(text)});
}
Bytes url_record(std::string url) {
    return ndef::encode_record(ndef::Url{std::move(url)});
}
// Wraps a whole URL record as the payload of an outer record: header 0xD1 (MB, ME, short record,
// well-known type), type length 2, payload length, then the type "Sp". The short form has one
// length byte, so the nested record must stay within 255 bytes.
Bytes smart_poster_record() {
    Bytes record = url_record("https://example.com");
    const auto nested_size = static_cast<std::uint8_t>(record.size());
    record.insert(record.begin(), {0xD1, 0x02, nested_size, 'S', 'p'});
    return record;
}

// Runs reader_thread over the real tag library on the fake PC/SC, counting its polls and its
// repaint requests. Each wait ends with the pass under test published.
class ReaderThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }

    // The sender goes first, since the join would otherwise wait for a thread that has no reason
    // to end. The thread is not joinable when a test has joined it already.
    void TearDown() override {
        tx_.reset();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Wraps whichever poll operation it is given, so scripted polls are counted too. The count
    // rises before the inner poll runs, which the wait for published passes relies on. The
    // receiver is moved into the thread, so a test can start it once.
    void start(TagOperations operations = library_operations()) {
        auto inner = std::move(operations.poll_status);
        operations.poll_status = [this, inner](reader::TagCache& cache) {
            notify([this] { ++polls_started_; });
            return inner(cache);
        };
        open_channel();
        thread_ = std::thread(
            reader_thread, std::move(*rx_), shared_, [this] { notify([this] { ++repaints_; }); },
            std::move(operations));
    }

    // Jobs sent after this and before start() are already waiting when the thread begins.
    void open_channel() {
        if (!tx_) {
            auto [tx, rx] = make_channel<ReaderJob>();
            tx_.emplace(std::move(tx));
            rx_.emplace(std::move(rx));
        }
    }

    // The change is made under the mutex that the waiters hold while testing their condition, so a
    // wake-up cannot slip in between a waiter's test and its sleep.
    void notify(const std::function<void()>& change) {
        {
            std::lock_guard lock(counts_mutex_);
            change();
        }
        counts_changed_.notify_all();
    }

    // Pass n is published once the poll of pass n + 1 has begun.
    void wait_for_published_passes(int passes) {
        std::unique_lock lock(counts_mutex_);
        ASSERT_TRUE(
            counts_changed_.wait_for(lock, PATIENCE, [&] { return polls_started_ > passes; }));
    }

    // Polls the state every 5 ms. The predicate runs with the shared mutex held, so it must not
    // call state() or send(), which lock the same mutex.
    void wait_for_state(const std::function<bool(const SharedState&)>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(shared_->mutex);
                if (ready(shared_->state)) {
                    return;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "the reader thread did not publish in time";
    }

    void wait_for_result() {
        wait_for_state([](const SharedState& state) { return state.last_result.has_value(); });
    }

    // Busy is set before the job goes out; in the other order the thread could finish the job and
    // reset busy to none first, and this store would then leave it set for good.
    void send(ReaderJob job, PendingAction busy) {
        std::lock_guard lock(shared_->mutex);
        shared_->state.busy = busy;
        ASSERT_TRUE(tx_->send(std::move(job)));
    }

    // Returns a copy, so that a test can examine one consistent state without holding the lock.
    SharedState state() {
        std::lock_guard lock(shared_->mutex);
        return shared_->state;
    }

    int repaints() {
        std::lock_guard lock(counts_mutex_);
        return repaints_;
    }
    int polls() {
        std::lock_guard lock(counts_mutex_);
        return polls_started_;
    }

    std::shared_ptr<SharedCell> shared_ = std::make_shared<SharedCell>();
    std::optional<JobSender> tx_;
    std::optional<JobReceiver> rx_;
    std::thread thread_;
    // Guards the two counters below and is separate from the shared state's mutex, so counting a
    // poll or a repaint does not depend on who holds that one.
    std::mutex counts_mutex_;
    std::condition_variable counts_changed_;
    int polls_started_ = 0;
    int repaints_ = 0;
};

TEST_F(ReaderThreadTest, FirstPassStoresAndRepaintsThenAnEqualStatusDoesNot) {
    fake::add_reader("Virtual PCD 00 00", fake::ntag213(tlv_of({url_record("https://a.example")})));
    start();
    wait_for_published_passes(1);
    EXPECT_EQ(repaints(), 1);
    const auto first = state().status;
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<reader::Card>(*first));
    EXPECT_EQ(std::get<reader::Card>(*first).reader, "Virtual PCD 00 00");

    // Passes 2 and 3 see the same tag, so the repaint count must stay where pass 1 left it.
    wait_for_published_passes(3);
    EXPECT_EQ(repaints(), 1);
    EXPECT_EQ(state().status, first);
    EXPECT_EQ(state().busy, PendingAction::none);
    EXPECT_FALSE(state().last_result.has_value());
}

TEST_F(ReaderThreadTest, ARemovedTagRepaints) {
    const auto reader = fake::add_reader("Virtual PCD 00 00", fake::ntag213());
    start();
    wait_for_published_passes(1);
    fake::remove_card(reader);
    wait_for_state([](const SharedState& s) {
        return s.status && std::holds_alternative<reader::NoCard>(*s.status);
    });
    // Waiting for two more polls to begin puts at least one full pass after the change. Had NoCard
    // been repainted again, the count would exceed 2: one for the tag, one for its removal.
    wait_for_published_passes(polls() + 1);
    EXPECT_EQ(repaints(), 2);
}

// A status that differs only deep inside the tag cannot come from two polls of one stack (the
// cache keeps the tag while its UID stays), so these polls are scripted.
TEST_F(ReaderThreadTest, OneRawByteOrTheNoteAloneIsAChange) {
    TagInfo tag;
    tag.uid = "04:01";
    tag.raw = Bytes(16, 0x00);
    auto raw_changed = tag;
    raw_changed.raw[9] = 0x01;
    auto noted = raw_changed;
    noted.note = "Locked.";
    // Of the six statuses, the first, third and fifth differ from the one before, which gives the
    // three repaints expected below.
    const std::vector<ReaderStatus> script = {
        reader::Card{"R", tag},         reader::Card{"R", tag},   reader::Card{"R", raw_changed},
        reader::Card{"R", raw_changed}, reader::Card{"R", noted}, reader::Card{"R", noted}};
    // The counter is shared through a pointer because the lambda is copied along with the
    // operations, and the copies must advance through one script.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    TagOperations scripted = library_operations();
    scripted.poll_status = [script, next](reader::TagCache&) {
        // The index stops at the last entry. Waiting for six passes needs a seventh poll to begin,
        // and that one and later ones repeat the final status, so they add no repaint.
        return script[std::min(next->fetch_add(1), script.size() - 1)];
    };
    start(scripted);
    wait_for_published_passes(6);
    EXPECT_EQ(repaints(), 3);
    EXPECT_EQ(state().status, (ReaderStatus{reader::Card{"R", noted}}));
}

// In fill_text, none means that the read offers nothing to fill in, while "" is a real, empty
// text; the cases tell the two apart.
struct FillCase {
    const char* name;
    std::vector<Bytes> records;
    std::optional<std::string> fill_text;
};

class ReadFillTextTest : public ReaderThreadTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(ReadFillTextTest, ReplacesWhatTheUiHasNotTakenYet) {
    const auto& c = GetParam();
    // A message without records is given as an empty NDEF TLV: type 0x03, length 0, then the
    // terminator 0xFE.
    Bytes data = c.records.empty() ? Bytes{0x03, 0x00, 0xFE} : tlv_of(c.records);
    fake::add_reader("Virtual PCD 00 00", fake::ntag213(data));
    shared_->state.fill_text = "typed before";
    start();
    send(ReadJob{}, PendingAction::read);
    wait_for_result();
    const auto s = state();
    // The first record alone decides: a smart poster in front gives none even though a URL
    // follows. None also replaces "typed before", so a successful read clears old text.
    EXPECT_EQ(s.fill_text, c.fill_text);
    EXPECT_EQ(s.busy, PendingAction::none);
    ASSERT_TRUE(std::holds_alternative<ReadResult>(*s.last_result));
    EXPECT_EQ(std::get<ReadResult>(*s.last_result).tag.records.size(), c.records.size());
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadFillTextTest,
    ::testing::Values(FillCase{"text", {text_record("hello")}, "hello"},
                      FillCase{"url",
                               {url_record("https://example.com/x"), text_record("b")},
                               "https://example.com/x"},
                      FillCase{"empty_text", {text_record("")}, ""},
                      FillCase{"poster_first",
                               {smart_poster_record(), url_record("https://a.example")},
                               std::nullopt},
                      FillCase{"no_records", {}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ReaderThreadTest, AFailedReadKeepsFillTextAndRefreshesTheStatus) {
    fake::add_reader("Virtual PCD 00 00");
    reader::TagCache probe;
    // The expected message comes from the library itself, so the test does not depend on its
    // wording. It is fetched before start(), while the thread is not yet using the fake.
    const std::string message = reader::read_tag(probe).error();
    shared_->state.fill_text = "keep me";
    start();
    // Lets the first status be published before the job is sent, so that the job's outcome is a
    // second, separate repaint.
    wait_for_published_passes(1);
    send(ReadJob{}, PendingAction::read);
    wait_for_result();
    const auto s = state();
    EXPECT_EQ(s.last_result, (std::optional<JobResult>{FailedResult{message}}));
    EXPECT_EQ(s.fill_text, "keep me");
    EXPECT_EQ(s.busy, PendingAction::none);
    ASSERT_TRUE(s.status.has_value());
    EXPECT_TRUE(std::holds_alternative<reader::NoCard>(*s.status));
    EXPECT_EQ(repaints(), 2);
}

TEST_F(ReaderThreadTest, AProgramJobWritesTheTextAndLeavesFillTextAlone) {
    const auto reader = fake::add_reader("Virtual PCD 00 00", fake::ntag213());
    shared_->state.fill_text = "keep me";
    start();
    send(ProgramJob{"  https://example.com  "}, PendingAction::program);
    wait_for_result();
    const auto s = state();
    ASSERT_TRUE(std::holds_alternative<WroteResult>(*s.last_result));
    // The job's text has spaces around the address, and the record reported has none: the text is
    // trimmed before it is encoded.
    EXPECT_EQ(std::get<WroteResult>(*s.last_result).report.record,
              (ndef::RecordView{"URL", "https://example.com"}));
    EXPECT_EQ(s.fill_text, "keep me");
    EXPECT_EQ(s.busy, PendingAction::none);
    const Bytes memory = fake::memory(reader);
    const Bytes expected = tlv_of({url_record("https://example.com")});
    // The data area begins at page 4, and at 4 bytes a page that is offset 16. Only the bytes of
    // the expected message are compared, not the memory behind it.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.begin() + 16));
}

TEST_F(ReaderThreadTest, TwoQueuedJobsAreTakenOnePerPass) {
    fake::add_reader("Virtual PCD 00 00", fake::ntag213(tlv_of({text_record("one")})));
    std::vector<std::string> order;
    std::optional<SharedState> seen_by_second;
    std::mutex order_mutex;
    auto operations = library_operations();
    auto real = library_operations();
    const auto log = [&](const char* what) {
        std::lock_guard lock(order_mutex);
        order.emplace_back(what);
    };
    operations.read_tag = [&, real](reader::TagCache& cache) {
        log("read");
        return real.read_tag(cache);
    };
    operations.program_tag = [&, real](reader::TagCache& cache, std::string_view text) {
        log("program");
        {
            // Takes a snapshot at the moment the second job runs, to show what the first had
            // published by then. The lock can be had here only if the thread does not hold it
            // while running an operation.
            std::lock_guard lock(shared_->mutex);
            seen_by_second = shared_->state;
        }
        return real.program_tag(cache, text);
    };
    operations.poll_status = [&, real](reader::TagCache& cache) {
        log("poll");
        return real.poll_status(cache);
    };
    // With the channel opened before the thread exists, both jobs are already queued at its first
    // pass, so the order does not hang on timing.
    open_channel();
    send(ReadJob{}, PendingAction::read);
    send(ProgramJob{"two"}, PendingAction::read);
    start(operations);
    wait_for_state([](const SharedState& s) {
        return s.last_result && std::holds_alternative<WroteResult>(*s.last_result);
    });
    std::lock_guard lock(order_mutex);
    ASSERT_GE(order.size(), 4u);
    // Later polls may already have been logged, so the first four entries are compared: one job,
    // then one poll, twice over.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"read", "poll", "program", "poll"}));
    ASSERT_TRUE(seen_by_second.has_value());
    EXPECT_TRUE(std::holds_alternative<ReadResult>(*seen_by_second->last_result));
    EXPECT_EQ(seen_by_second->busy, PendingAction::none);
    EXPECT_EQ(seen_by_second->fill_text, "one");
}

TEST_F(ReaderThreadTest, ClosingTheChannelWhileWaitingEndsTheThreadWithoutAnotherPoll) {
    fake::add_reader("Virtual PCD 00 00");
    start();
    {
        // The first repaint shows that pass 1 has been published, so the poll and the calls
        // counted below belong to that pass.
        std::unique_lock lock(counts_mutex_);
        ASSERT_TRUE(counts_changed_.wait_for(lock, PATIENCE, [&] { return repaints_ == 1; }));
    }
    const auto before = fake::calls().size();
    tx_.reset();
    // join has no time limit, so it runs in a task whose future can be waited on for PATIENCE.
    // Once it is done, TearDown finds nothing left to join.
    auto ended = std::async(std::launch::async, [this] { thread_.join(); });
    ASSERT_EQ(ended.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(fake::calls().size(), before);
    EXPECT_EQ(fake::resource_faults(), "");
}

}  // namespace
}  // namespace tapquill::desktop
