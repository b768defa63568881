// The object transfer against the scriptable test server: the object URL, the content-range
// start, one attempt, and passes that give up, resume or pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "http_script.hpp"
#include "os_errors.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "vorbek/download.hpp"
#include "vorbek/platform.hpp"

namespace vorbek {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::make_content;
using test::NO_RANGE;
using test::ranges_seen;
using test::read_file;
using test::reply;
using test::same_bytes;
using test::TempDir;
using test::TestHttpServer;
using test::write_file;

// A 64-character digest whose first two characters are "ab", so the expected folder in every URL
// below is "ab".
const std::string DIGEST = "ab" + std::string(62, '3');

// The expected URL is the base, then "/objects/", the digest's first two characters, and the whole
// digest; a file whose fourth field holds a value gets ".xz" appended.
TEST(ObjectUrl, FolderIsFirstTwoDigitsAndCompressedObjectsEndInXz) {
    // The fourth field is empty here, so no suffix is expected.
    const ContentFile plain{"launcher.exe", 5000, DIGEST, std::nullopt};
    // The same file with a fourth field of 1200, which is enough to expect the ".xz" object.
    const ContentFile packed{"launcher.exe", 5000, DIGEST, 1200};
    EXPECT_EQ(object_url("https://h.example/dl", plain),
              "https://h.example/dl/objects/ab/" + DIGEST);
    EXPECT_EQ(object_url("https://h.example/dl", packed),
              "https://h.example/dl/objects/ab/" + DIGEST + ".xz");
    // An empty base URL (all slashes removed) still gives the server-relative path.
    EXPECT_EQ(object_url("", plain), "/objects/ab/" + DIGEST);
}

// Read from the table: the value must be lowercase "bytes", exactly one space, an optional single
// '+', then decimal digits that fit in 64 bits. Leading zeros are accepted, so "007" gives 7.
// 18446744073709551615 (UINT64_MAX) is accepted and one more gives no start. Anything may follow
// the digits, including a tab, but an unknown start "*" gives no result.
TEST(ContentRangeStart, Table) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> start;
    };
    // Each row pairs a header value with the start expected, or nullopt where the value must be
    // refused.
    const Case cases[] = {
        {"bytes 1000-1999/5000", 1000},
        {"bytes 1000", 1000},
        {"bytes +1000-1999/5000", 1000},
        {"bytes 0-4999/5000", 0},
        {"bytes 1000/5000", 1000},
        {"bytes 007-9/10", 7},
        {"bytes 18446744073709551615-", UINT64_MAX},
        {"bytes 18446744073709551616-", std::nullopt},
        {"bytes 99999999999999999999999-", std::nullopt},
        {"bytes */5000", std::nullopt},
        {"Bytes 1000-1999/5000", std::nullopt},
        {"bytes  1000-1999/5000", std::nullopt},
        {"bytes\t1000-1999/5000", std::nullopt},
        {"bytes=1000-1999/5000", std::nullopt},
        {"bytes ", std::nullopt},
        {"bytes -1999/5000", std::nullopt},
        {"bytes ++1000-1999", std::nullopt},
        {"bytes -1000-1999", std::nullopt},
        {"bytes 1000 -1999/5000", std::nullopt},
        {"bytes 1a00-1999/5000", std::nullopt},
        {"bytes", std::nullopt},
        {"", std::nullopt},
        // A tab is allowed in the value; it still cannot stand in the number.
        {"bytes 1000-1999/5000\t", 1000},
        {"bytes 10\t00-1999/5000", std::nullopt},
        // Control bytes and non-ASCII anywhere make the whole value unusable.
        {"bytes 1000-1999/5000\r", std::nullopt},
        {std::string("bytes 1000-1999/5000\0", 21), std::nullopt},
        {"bytes 1000-1999/5000\x7f", std::nullopt},
        {"bytes 1000-1999/5000\xc3\xa9", std::nullopt},
    };
    // The streamed text quotes the failing value, so a failure shows which row broke even when it
    // holds tabs or trailing bytes.
    for (const Case& c : cases) {
        EXPECT_EQ(content_range_start(c.value), c.start) << '"' << c.value << '"';
    }
}

// ---------------------------------------------------------------------------------------
// Attempts and passes against the scriptable server

constexpr std::uint64_t SIZE = 5000;
// The path every scripted answer is registered under and every attempt requests.
constexpr std::string_view OBJECT = "/objects/ab/object";
// Passed to transfer_object, which puts it in front of interrupted texts, as "launcher.exe: the
// server answered 503" in the final cases shows.
constexpr std::string_view LAUNCHER_PATH = "launcher.exe";
// Special values of the expected partial file.
constexpr std::string_view NO_FILE = "(no file)";
// When a row expects this, the partial file is not compared at all.
constexpr std::string_view ANY_FILE = "(not checked)";

// 5,000 bytes from make_content with seed 11, built once in a function-local static. Every answer
// and every expectation therefore slices the same bytes.
const std::string& content() {
    static const std::string bytes = make_content(SIZE, 11);
    return bytes;
}
// The first n bytes of the object; head(1000) is the usual partial file.
std::string head(std::size_t n) {
    return content().substr(0, n);
}

// A 200 answer carrying the entire object.
Answer whole() {
    return reply(200, content());
}
// A 206 answer with the object from `start` on. For example, from(1000) sends 4,000 bytes with
// "content-range: bytes 1000-4999/5000". The end 4999 and length 5000 stay fixed to SIZE.
Answer from(std::uint64_t start) {
    return reply(206, content().substr(start),
                 {{"content-range", fmt::format("bytes {}-4999/5000", start)}});
}
// A bare status answer whose short body is only there to be ignored.
Answer answer(int status) {
    return reply(status, fmt::format("status {}", status));
}
// The connection closes after 4,000 bytes although the whole length was announced.
Answer cut_at_4000() {
    // Unlike early_end_at_4000, the full 5,000-byte length is announced, so the stop surfaces as
    // the client's read error.
    Answer a = whole();
    a.cut_after = 4000;
    return a;
}
// Only 4,000 bytes with no length announced. The body ends cleanly, and the attempt must notice on
// its own that it is short of SIZE.
Answer early_end_at_4000() {
    Answer a = reply(200, head(4000));
    a.no_length = true;
    return a;
}

// The Range header an attempt is expected to send, for example range(1000) gives "bytes=1000-".
std::string range(std::uint64_t offset) {
    return fmt::format("bytes={}-", offset);
}

// A missing file reads as the NO_FILE marker, so "no file" can be compared like any contents.
std::string file_or_none(const fs::path& path) {
    return fs::exists(path) ? read_file(path) : std::string(NO_FILE);
}

// The display text of an error, which is what all expectations compare.
std::string shown(const DownloadError& error) {
    return to_string(error);
}
// Success maps to "", matching the empty `shown` that marks success in the tables.
std::string shown(const AttemptOutcome& outcome) {
    return outcome.ok() ? "" : shown(*outcome.error);
}
// The display text of an interrupted error with the given reason.
std::string interrupted(std::string_view text) {
    return shown(DownloadError::interrupted(std::string(text)));
}
// The expected text for 404 and 410 answers.
const std::string NEWER = shown(DownloadError::newer_version_published());
// The expected text when a resume answer cannot be lined up with the partial file.
const std::string CANNOT_RESUME = interrupted("the server cannot resume the download");

// Matches exactly, or by prefix when the expectation ends in '*' (the HTTP client's own
// texts are not fixed).
void expect_shown(const std::string& actual, const std::string& expected) {
    // For "abc*" the actual text must start with "abc" and be longer than four characters, so at
    // least two characters must follow the prefix.
    if (expected.ends_with('*')) {
        EXPECT_TRUE(actual.starts_with(expected.substr(0, expected.size() - 1))) << actual;
        EXPECT_GT(actual.size(), expected.size()) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

// Collects the progress reports of one transfer.
struct Reports {
    // Each report's `done` value, in arrival order.
    std::vector<std::uint64_t> done;
    CancelFlag* cancel_at = nullptr;  // set when report number `cancel_after` arrives
    // Zero-based index of the report that sets the flag; with the default 0, the first report
    // cancels.
    std::size_t cancel_after = 0;
    // The total every report must carry; tests with a larger object overwrite it.
    std::uint64_t total = SIZE;

    ProgressCallback callback() {
        // Every report is checked as it arrives: the total matches, done never exceeds total, and
        // `restarted` is never set in these tests.
        return [this](const DownloadProgress& report) {
            EXPECT_EQ(report.total, total);
            EXPECT_LE(report.done, report.total);
            EXPECT_FALSE(report.restarted);
            done.push_back(report.done);
            // done.size() is already one past the index here, so cancel_after + 1 means the report
            // at index cancel_after.
            if (cancel_at != nullptr && done.size() == cancel_after + 1) {
                cancel_at->store(1);
            }
        };
    }
};

// One row of the single-attempt table: the state before, the scripted answer, and the expected
// outcome and state after.
struct AttemptCase {
    std::string name;
    std::optional<std::string> partial;  // the partial file before the attempt
    // The offset handed in; the attempt updates the same variable.
    std::uint64_t offset;
    Answer answer;
    std::string shown;  // display text of the outcome, "" for success
    bool retryable;
    std::string after;  // the partial file afterwards
    // The offset after the attempt; 0 where the partial file was discarded.
    std::uint64_t offset_after;
    // nullopt when no report is expected, as when the answer is refused before the body.
    std::optional<std::uint64_t> first_done;  // the first progress report
    // Sets the flag at the first report to show a cancel that comes after the answer is accepted.
    bool cancel_at_first_report = false;
};

// Read across the rows: 404 and 410 keep the file and are final. A 416, or a 206 that does not
// start at the offset, deletes the file, resets the offset to 0 and may be retried. A 206 at
// offset 1000 with no file on disk fails to write and keeps the offset.
std::vector<AttemptCase> attempt_cases() {
    // The usual partial file: the first 1,000 bytes, so offset 1000.
    const std::string h = head(1000);
    std::vector<AttemptCase> cases = {
        {"404", h, 1000, answer(404), NEWER, false, h, 1000, std::nullopt},
        {"410", h, 1000, answer(410), NEWER, false, h, 1000, std::nullopt},
        {"416", h, 1000, answer(416), CANNOT_RESUME, true, std::string(NO_FILE), 0, std::nullopt},
        {"206 without content-range", h, 1000, reply(206, content().substr(1000)), CANNOT_RESUME,
         true, std::string(NO_FILE), 0, std::nullopt},
        {"206 from 0 to a range request", h, 1000, from(0), CANNOT_RESUME, true,
         std::string(NO_FILE), 0, std::nullopt},
        {"206 with an unknown start", h, 1000, reply(206, "x", {{"content-range", "bytes */5000"}}),
         CANNOT_RESUME, true, std::string(NO_FILE), 0, std::nullopt},
        {"206 from 1000 to a request from 0", std::nullopt, 0, from(1000), CANNOT_RESUME, true,
         std::string(NO_FILE), 0, std::nullopt},
        {"206 at the offset appends", h, 1000, from(1000), "", false, content(), SIZE, 1000},
        {"206 from 0 at offset 0 replaces a stale file", "stale", 0, from(0), "", false, content(),
         SIZE, 0},
        {"206 at the offset never creates the file", std::nullopt, 1000, from(1000),
         shown(
             DownloadError::write_failed(platform::os_error_text(test::os_error::FILE_NOT_FOUND))),
         false, std::string(NO_FILE), 1000, std::nullopt},
        {"200 to a range request starts over", h, 1000, whole(), "", false, content(), SIZE, 0},
        {"200 creates the file", std::nullopt, 0, whole(), "", false, content(), SIZE, 0},
        {"body ends early", std::nullopt, 0, early_end_at_4000(),
         interrupted("the connection closed early"), true, head(4000), 4000, 0},
        {"cancel once the answer is accepted", h, 1000, from(1000),
         shown(DownloadError::cancelled()), false, h, 1000, 1000, true},
    };
    // These statuses leave the partial file and offset as they were and are marked retryable.
    for (const int status : {408, 425, 429, 500, 503, 599}) {
        cases.push_back({fmt::format("{}", status), h, 1000, answer(status),
                         interrupted(fmt::format("the server answered {}", status)), true, h, 1000,
                         std::nullopt});
    }
    // These statuses, including 600 beyond the usual range, are final. The 204 row drops its body
    // because a 204 answer carries none.
    for (const int status : {201, 204, 302, 403, 600}) {
        Answer a = answer(status);
        if (status == 204) {
            // Without this, the 204 answer would carry the "status 204" body.
            a.body.clear();
        }
        cases.push_back({fmt::format("{}", status), h, 1000, a,
                         interrupted(fmt::format("the server answered {}", status)), false, h, 1000,
                         std::nullopt});
    }
    return cases;
}

// Each row gets a fresh server and directory, so no file or request log leaks between rows.
TEST(TransferAttempt, ClassifiesEveryAnswer) {
    for (const AttemptCase& c : attempt_cases()) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        TempDir dir;
        server.script(std::string(OBJECT), {c.answer});
        const fs::path part = dir / "object.part";
        if (c.partial) {
            write_file(part, *c.partial);
        }
        // Starts clear; only the cancelling row sets it, from inside the callback.
        CancelFlag cancel{0};
        Reports reports;
        if (c.cancel_at_first_report) {
            reports.cancel_at = &cancel;
        }
        // Copied because transfer_attempt moves the offset, and the result is compared with
        // offset_after.
        std::uint64_t offset = c.offset;
        const AttemptOutcome outcome =
            transfer_attempt(server.url(OBJECT), part, offset, SIZE, cancel, reports.callback());
        EXPECT_EQ(shown(outcome), c.shown);
        EXPECT_EQ(outcome.retryable, c.retryable);
        EXPECT_EQ(offset, c.offset_after);
        EXPECT_TRUE(same_bytes(file_or_none(part), c.after));
        EXPECT_EQ(reports.done.empty() ? std::nullopt : std::optional(reports.done.front()),
                  c.first_done);
        // Exactly one request per attempt, with a Range header only when resuming from a non-zero
        // offset.
        EXPECT_EQ(ranges_seen(server),
                  std::vector<std::string>{c.offset > 0 ? range(c.offset) : std::string(NO_RANGE)});
    }
}

// 200,000 bytes need at least four reads of at most 65,536 bytes, because 3 × 65,536 = 196,608.
// With the report at 0 that makes at least five reports.
TEST(TransferAttempt, ReportsAfterEveryChunkOfALargeObject) {
    const std::string big = make_content(200000, 12);
    TestHttpServer server;
    TempDir dir;
    server.script(std::string(OBJECT), {reply(200, big)});
    const fs::path part = dir / "object.part";
    CancelFlag cancel{0};
    Reports reports;
    reports.total = big.size();
    std::uint64_t offset = 0;
    const AttemptOutcome outcome =
        transfer_attempt(server.url(OBJECT), part, offset, big.size(), cancel, reports.callback());
    EXPECT_TRUE(outcome.ok()) << shown(outcome);
    EXPECT_TRUE(same_bytes(read_file(part), big));
    // Starts at 0, grows by 1 to 65,536 bytes per chunk, ends at the total.
    ASSERT_GE(reports.done.size(), 5u);
    // The first report comes before any body byte is written.
    EXPECT_EQ(reports.done.front(), 0u);
    EXPECT_EQ(reports.done.back(), big.size());
    for (std::size_t i = 1; i < reports.done.size(); ++i) {
        EXPECT_GT(reports.done[i], reports.done[i - 1]);
        // No step may exceed TRANSFER_CHUNK, one report per chunk written.
        EXPECT_LE(reports.done[i] - reports.done[i - 1], TRANSFER_CHUNK);
    }

    // Cancelled after the first chunk: what arrived stays, nothing more is read.
    fs::remove(part);
    Reports cancelling;
    cancelling.cancel_at = &cancel;
    // Sets the flag at the second report, right after the first chunk, so exactly reports 0 and
    // one chunk are recorded.
    cancelling.cancel_after = 1;
    cancelling.total = big.size();
    offset = 0;
    const AttemptOutcome stopped = transfer_attempt(server.url(OBJECT), part, offset, big.size(),
                                                    cancel, cancelling.callback());
    EXPECT_EQ(shown(stopped), "cancelled");
    EXPECT_FALSE(stopped.retryable);
    EXPECT_EQ(cancelling.done.size(), 2u);
    // The offset stops strictly inside the object, and the file holds exactly those bytes.
    EXPECT_GT(offset, 0u);
    EXPECT_LT(offset, big.size());
    EXPECT_TRUE(same_bytes(read_file(part), std::string_view(big).substr(0, offset)));
}

// However the body is split into reads, the chunk that crosses the object's length is
// refused before it reaches the file.
TEST(TransferAttempt, BodyLongerThanTheObject) {
    // One row: the object length the attempt is told, the starting offset and file, the answer,
    // and the bytes a full take would produce.
    struct Case {
        std::string name;
        std::uint64_t size;
        std::uint64_t offset;
        std::string partial;
        Answer answer;
        std::string body;  // what the file would hold if every byte were taken
    };
    const std::string big = make_content(200000, 13);
    // Each row delivers exactly one byte more than the size. In the middle row, offset 4999 plus
    // the two bytes "yz" would give 5001, so the expected error is wrong_size(size, size + 1).
    const Case cases[] = {
        {"one byte over", SIZE, 0, "", reply(200, content() + "x"), content() + "x"},
        {"over at the end of a resumed answer", SIZE, 4999, head(4999),
         reply(206, "yz", {{"content-range", "bytes 4999-5000/5001"}}), head(4999) + "yz"},
        {"several chunks, one byte over", big.size(), 0, "", reply(200, big + "!"), big + "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        TempDir dir;
        server.script(std::string(OBJECT), {c.answer});
        const fs::path part = dir / "object.part";
        if (!c.partial.empty()) {
            write_file(part, c.partial);
        }
        CancelFlag cancel{0};
        std::uint64_t offset = c.offset;
        const AttemptOutcome outcome =
            transfer_attempt(server.url(OBJECT), part, offset, c.size, cancel, nullptr);
        // The error names the expected size and the size the body would have reached.
        EXPECT_EQ(shown(outcome), shown(DownloadError::wrong_size(c.size, c.size + 1)));
        EXPECT_FALSE(outcome.retryable);
        // The offset never passes the size, and the file holds only the prefix written before the
        // refused chunk.
        EXPECT_LE(offset, c.size);
        EXPECT_TRUE(same_bytes(read_file(part), std::string_view(c.body).substr(0, offset)));
    }
}

// The connection drops at 4,000 bytes of an announced 5,000. The bytes already written stay on
// disk, the offset moves to 4000 and the attempt is retryable.
TEST(TransferAttempt, BrokenBodyKeepsWhatArrived) {
    TestHttpServer server;
    TempDir dir;
    server.script(std::string(OBJECT), {cut_at_4000()});
    const fs::path part = dir / "object.part";
    CancelFlag cancel{0};
    std::uint64_t offset = 0;
    const AttemptOutcome outcome =
        transfer_attempt(server.url(OBJECT), part, offset, SIZE, cancel, nullptr);
    // The client's own read error, not the early end of a body without a length.
    expect_shown(shown(outcome), "the download was interrupted (*");
    // Shows that the announced length routes this case to the client's error and not to the
    // early-end text.
    EXPECT_NE(shown(outcome), interrupted("the connection closed early"));
    EXPECT_TRUE(outcome.retryable);
    EXPECT_EQ(offset, 4000u);
    EXPECT_TRUE(same_bytes(read_file(part), head(4000)));
}

// ---------------------------------------------------------------------------------------
// One pass: final errors

enum class PartAt { Staging, MissingFolder };

// One row of the full-pass failure table: scripted answers, the starting file, the expected final
// text, and every request's Range header.
struct FinalCase {
    std::string name;
    std::vector<Answer> answers;
    bool with_partial;  // 1,000 bytes of the object
    std::string shown;  // exact, or a prefix ending in '*'
    // One entry per request in order, NO_RANGE where no Range header was sent.
    std::vector<std::string> ranges;
    // Expected partial file at the end, or NO_FILE or ANY_FILE.
    std::string after;
    PartAt part_at = PartAt::Staging;
    // The flag is already set before transfer_object is called.
    bool cancelled_before = false;
    // The server is destroyed after its URL is taken, so every connection fails.
    bool dead_server = false;
};

// gtest shows a row of the table (in test lists and failures) by its description.
void PrintTo(const FinalCase& c, std::ostream* os) {
    *os << c.name;
}

// Read from the rows: a pass makes at most four requests. Answers such as 416 drop the file, so
// later requests start without a range. Final answers such as 404, 403 or an over-long body stop
// after one request. A body that broke off resumes from the bytes it kept, here range 4000.
std::vector<FinalCase> final_cases() {
    const std::string none(NO_RANGE);
    const std::string r1000 = range(1000);
    const std::string r4000 = range(4000);
    const std::string h = head(1000);
    return {
        {"not found", {answer(404)}, true, NEWER, {r1000}, h},
        {"gone", {answer(410)}, true, NEWER, {r1000}, h},
        {"unavailable every time",
         {answer(503)},
         true,
         interrupted("launcher.exe: the server answered 503"),
         {r1000, r1000, r1000, r1000},
         h},
        {"cannot resume every time",
         {answer(416)},
         true,
         interrupted("launcher.exe: the server cannot resume the download"),
         {r1000, none, none, none},
         std::string(NO_FILE)},
        {"forbidden",
         {answer(403)},
         true,
         interrupted("launcher.exe: the server answered 403"),
         {r1000},
         h},
        {"body breaks off every time",
         {cut_at_4000()},
         false,
         "the download was interrupted (launcher.exe: *",
         {none, r4000, r4000, r4000},
         head(4000)},
        {"body ends early every time",
         {early_end_at_4000()},
         false,
         interrupted("launcher.exe: the connection closed early"),
         {none, r4000, r4000, r4000},
         head(4000)},
        {"body too long",
         {reply(200, content() + "x")},
         false,
         shown(DownloadError::wrong_size(SIZE, SIZE + 1)),
         {none},
         std::string(ANY_FILE)},
        {"partial file cannot be created",
         {whole()},
         false,
         shown(
             DownloadError::write_failed(platform::os_error_text(test::os_error::PATH_NOT_FOUND))),
         {none},
         std::string(NO_FILE),
         PartAt::MissingFolder},
        {"cancelled before the first attempt",
         {whole()},
         true,
         "cancelled",
         {},
         h,
         PartAt::Staging,
         true},
        {"no server",
         {},
         true,
         "the download was interrupted (launcher.exe: *",
         {},
         h,
         PartAt::Staging,
         false,
         true},
    };
}

// gtest names for the rows of a table, from their descriptions.
const auto case_name = [](const auto& info) {
    // Replaces every non-alphanumeric character with '_', because gtest parameter names allow only
    // letters, digits and underscores. For example, "206 from 0 at offset 0" becomes
    // "206_from_0_at_offset_0".
    std::string name = info.param.name;
    for (char& ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
};

// Parameterised over FinalCase rows; PrintTo shows each row by its name.
class TransferObjectFinal : public ::testing::TestWithParam<FinalCase> {};

TEST_P(TransferObjectFinal, GivesUpWithTheLastError) {
    const FinalCase& c = GetParam();
    TempDir dir;
    fs::path part = dir / "object.part";
    // Points into a folder that does not exist, so creating the partial file fails.
    if (c.part_at == PartAt::MissingFolder) {
        part = dir / "missing" / "object.part";
    }
    if (c.with_partial) {
        write_file(part, head(1000));
    }
    std::string url;
    // Held in an optional so the dead-server row can destroy it while keeping its URL.
    std::optional<TestHttpServer> server(std::in_place);
    server->script(std::string(OBJECT), c.answers);
    url = server->url(OBJECT);
    if (c.dead_server) {
        server.reset();  // nothing listens on its port any more
    }
    // Set to 1 only for the row cancelled before the first attempt.
    CancelFlag cancel{c.cancelled_before ? std::uint8_t{1} : std::uint8_t{0}};
    std::uint64_t offset = c.with_partial ? 1000 : 0;

    // Timed so the pauses between retries can be checked.
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        transfer_object(url, part, offset, SIZE, LAUNCHER_PATH, cancel, Reports{}.callback());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    expect_shown(shown(result.error()), c.shown);
    // The request log exists only while the server does.
    if (server) {
        EXPECT_EQ(ranges_seen(*server), c.ranges);
    }
    if (c.after != ANY_FILE) {
        EXPECT_TRUE(same_bytes(file_or_none(part), c.after));
    }
    // Four attempts are separated by pauses of 250, 500 and 1,000 ms.
    if (c.ranges.size() == 4) {
        // 250 + 500 + 1,000 ms of pauses between four attempts give at least 1,750 ms.
        EXPECT_GE(elapsed, std::chrono::milliseconds(1750));
    }
}

// Each row becomes its own test, named by case_name.
INSTANTIATE_TEST_SUITE_P(Table, TransferObjectFinal, ::testing::ValuesIn(final_cases()), case_name);

// ---------------------------------------------------------------------------------------
// One pass: resuming

struct ResumeCase {
    std::string name;
    bool with_partial;
    std::vector<Answer> answers;
    std::vector<std::string> ranges;
    // The first progress report expected: 1000 when the kept partial file is extended, and 0 when
    // the pass writes from the start.
    std::uint64_t first_done;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

// In the resume rows, 503 and 429 are retried with the same range because the file is untouched. A
// bad 206 is followed by a request without a range for the whole object. A broken or short body
// resumes at 4000.
std::vector<ResumeCase> resume_cases() {
    const std::string none(NO_RANGE);
    const std::string r1000 = range(1000);
    return {
        {"206 at the offset appends", true, {from(1000)}, {r1000}, 1000},
        {"200 starts over", true, {whole()}, {r1000}, 0},
        {"206 from 0 to a range request starts over", true, {from(0), whole()}, {r1000, none}, 0},
        {"206 without content-range starts over",
         true,
         {reply(206, content().substr(1000)), whole()},
         {r1000, none},
         0},
        {"206 from 0 at offset 0", false, {from(0)}, {none}, 0},
        {"transient answers, then the rest",
         true,
         {answer(503), answer(429), from(1000)},
         {r1000, r1000, r1000},
         1000},
        {"a broken body resumes where it broke",
         false,
         {cut_at_4000(), from(4000)},
         {none, range(4000)},
         0},
        {"an early end resumes where it ended",
         false,
         {early_end_at_4000(), from(4000)},
         {none, range(4000)},
         0},
    };
}

// Parameterised over ResumeCase rows, each ending with the complete object on disk.
class TransferObjectResume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(TransferObjectResume, CompletesThePartialFile) {
    const ResumeCase& c = GetParam();
    TestHttpServer server;
    TempDir dir;
    server.script(std::string(OBJECT), c.answers);
    const fs::path part = dir / "object.part";
    if (c.with_partial) {
        write_file(part, head(1000));
    }
    CancelFlag cancel{0};
    Reports reports;
    std::uint64_t offset = c.with_partial ? 1000 : 0;
    const auto result = transfer_object(server.url(OBJECT), part, offset, SIZE, LAUNCHER_PATH,
                                        cancel, reports.callback());
    ASSERT_TRUE(result.has_value()) << shown(result.error());
    // The pass leaves the offset at the object's length.
    EXPECT_EQ(offset, SIZE);
    EXPECT_TRUE(same_bytes(read_file(part), content()));
    EXPECT_EQ(ranges_seen(server), c.ranges);
    ASSERT_FALSE(reports.done.empty());
    // The last report is always the full size, whatever path the pass took.
    EXPECT_EQ(reports.done.front(), c.first_done);
    EXPECT_EQ(reports.done.back(), SIZE);
}

INSTANTIATE_TEST_SUITE_P(Table, TransferObjectResume, ::testing::ValuesIn(resume_cases()),
                         case_name);

// ---------------------------------------------------------------------------------------
// One pass: what happens during a pause

// Runs `action` on a thread as soon as the server has seen its first request.
class AfterFirstRequest {
  public:
    // The thread polls the request log every millisecond and then runs the action once. It holds
    // the server by reference, so the server must be declared before this object.
    AfterFirstRequest(const TestHttpServer& server, std::function<void()> action)
        : thread_([&server, action = std::move(action)] {
              while (server.requests().empty()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              action();
          }) {}
    // Joining here means the action has finished before the enclosing block ends and the results
    // are checked.
    ~AfterFirstRequest() { thread_.join(); }

  private:
    std::thread thread_;
};

// The flag is polled while the pass pauses: a cancel ends the pause before the partial
// file is measured again (which here would find it complete) and before another request.
TEST(TransferObjectPause, CancelEndsThePause) {
    // The first answer, 503, forces a pause before the second answer, which is never requested.
    TestHttpServer server;
    TempDir dir;
    server.script(std::string(OBJECT), {answer(503), from(1000)});
    const fs::path part = dir / "object.part";
    write_file(part, head(1000));
    CancelFlag cancel{0};
    std::uint64_t offset = 1000;
    std::expected<void, DownloadError> result;
    {
        // During the pause the flag is set and the partial file is replaced by the complete
        // object. A pass that measured the file again before checking the flag would succeed
        // instead of reporting "cancelled".
        AfterFirstRequest canceller(server, [&] {
            cancel.store(1);
            write_file(dir / "other", content());
            fs::rename(dir / "other", part);
        });
        result =
            transfer_object(server.url(OBJECT), part, offset, SIZE, LAUNCHER_PATH, cancel, nullptr);
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(shown(result.error()), "cancelled");
    // Only the 503 request was made, so the pause ended without another request.
    EXPECT_EQ(server.requests().size(), 1u);
    // The file is the one the action wrote, untouched by the pass.
    EXPECT_TRUE(same_bytes(read_file(part), content()));
}

// The partial file is measured again after a pause: another writer may have completed it,
// or left it longer than the object.
TEST(TransferObjectPause, PartialFileIsMeasuredAgain) {
    struct Case {
        std::string name;
        std::string written_during_pause;
        std::vector<std::string> ranges;
    };
    // A complete file finishes the pass with no second request. A file longer than the object is
    // discarded, and the pass asks again without a range and takes the whole object.
    const Case cases[] = {
        {"completed by another writer", content(), {range(1000)}},
        {"longer than the object", content() + "extra", {range(1000), std::string(NO_RANGE)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        TempDir dir;
        // The 503 forces the pause in which the writer runs; whole() answers the second request
        // only in the over-long row.
        server.script(std::string(OBJECT), {answer(503), whole()});
        const fs::path part = dir / "object.part";
        write_file(part, head(1000));
        CancelFlag cancel{0};
        std::uint64_t offset = 1000;
        std::expected<void, DownloadError> result;
        {
            // Written beside and renamed, so the pass never sees half of it.
            AfterFirstRequest writer(server, [&] {
                // Written under another name first, then renamed over the partial file.
                write_file(dir / "other", c.written_during_pause);
                fs::rename(dir / "other", part);
            });
            result = transfer_object(server.url(OBJECT), part, offset, SIZE, LAUNCHER_PATH, cancel,
                                     nullptr);
        }
        ASSERT_TRUE(result.has_value()) << shown(result.error());
        // Both rows end with exactly the object's bytes and the offset at SIZE.
        EXPECT_EQ(offset, SIZE);
        EXPECT_TRUE(same_bytes(read_file(part), content()));
        EXPECT_EQ(ranges_seen(server), c.ranges);
    }
}

}  // namespace
}  // namespace vorbek
