/*
 * Tests the analysis history store. load_history reads every session from a JSON file in the agent
 * folder, while load_recent_history returns only the newest twelve, from a file it still checks
 * whole. record_history_session puts a session first, drops any earlier one with the same id,
 * keeps at most twelve, and writes a fixed layout through a temporary sibling. A file that does
 * not decode fails loads but is replaced by the next recording; a file that cannot be read fails
 * both and is left as it was. The rest covers age text, preview cutting, HistoryInbox's ordering
 * of results, and the sentence shown for an unreadable history.
 */
#include "store/history.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "core/text.h"
#include "store/agent_dir.h"
#include "support/machine.h"
#include "support/temp_dir.h"

namespace movarin {
namespace {

namespace fs = std::filesystem;

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() { env_.set("PROGRAMDATA", path_text(temp_.path())); }
  // PROGRAMDATA is the temporary folder, so the history file lies in its agent subfolder.
  fs::path file() const { return temp_.path() / "Movarin" / "agent" / "history.json"; }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
};

// Created time defaults to 1 for every session, so any order seen in a list comes from recording,
// not from time.
HistorySession session(std::string id, std::uint64_t at = 1) {
  return {id, at, "prompt " + id, "preview", "body", "COMPLETED", "Region"};
}

std::vector<std::string> ids(const std::vector<HistorySession>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.analysis_id);
  return out;
}

// A missing file is not an error, and the load still creates the agent folder.
TEST_F(HistoryTest, MissingFileIsAnEmptyListAndCreatesTheFolder) {
  auto sessions = load_history();
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());
  EXPECT_TRUE(fs::is_directory(file().parent_path()));
}

TEST_F(HistoryTest, RecordingWritesTheExactFormat) {
  // The prompt's quotes and the body's newline check escaping. The layout is two-space indented
  // with no trailing newline.
  ASSERT_TRUE(record_history_session(
      {"a1", 1700000000000, "why \"x\"", "short", "long\nbody", "COMPLETED", "Full Screen"}));
  EXPECT_EQ(
      testing::read_text(file()),
      "{\n  \"sessions\": [\n    {\n      \"analysisId\": \"a1\",\n      \"createdAtEpochMs\": "
      "1700000000000,\n"
      "      \"prompt\": \"why \\\"x\\\"\",\n      \"answerPreview\": \"short\",\n      "
      "\"answerBody\": \"long\\nbody\",\n"
      "      \"status\": \"COMPLETED\",\n      \"captureMode\": \"Full Screen\"\n    }\n  ]\n}");
  EXPECT_FALSE(fs::exists(temporary_sibling(file())));
}

TEST_F(HistoryTest, SameIdMovesToTheFrontAndTheListKeepsTwelve) {
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(record_history_session(session("s" + std::to_string(i))));
  // An id already present moves to the front with the new record's values, and the count stays at
  // twelve.
  auto moved = record_history_session(session("s3", 99));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->size(), 12u);
  EXPECT_EQ(moved->front().analysis_id, "s3");
  EXPECT_EQ(moved->front().created_at_epoch_ms, 99u);
  auto dropped = record_history_session(session("new"));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(ids(*dropped).front(), "new");
  EXPECT_EQ(ids(*dropped).back(), "s1");  // s0, the oldest recorded, is gone
  EXPECT_EQ(*load_history(), *dropped);
}

TEST_F(HistoryTest, LongerFilesAreReadWholeAndCutAtTheNextRecording) {
  std::string text = "{\"sessions\":[";
  for (int i = 0; i < 15; ++i) {
    text +=
        (i ? "," : "") +
        fmt::format(R"({{"analysisId":"f{}","createdAtEpochMs":1,"prompt":"p","answerPreview":"a",
        "answerBody":"b","status":"s","captureMode":"c","extra":{{}}}})",
                    i);
  }
  testing::write_text(file(), text + "]}");
  // Loads return every session, even past the limit, and ignore unknown keys. The next recording
  // keeps the new session and the file's first eleven, and drops the unknown keys.
  EXPECT_EQ(load_history()->size(), 15u);
  auto recorded = record_history_session(session("n"));
  ASSERT_TRUE(recorded);
  std::vector<std::string> expected{"n"};
  for (int i = 0; i < 11; ++i) expected.push_back("f" + std::to_string(i));
  EXPECT_EQ(ids(*recorded), expected);
  EXPECT_EQ(testing::read_text(file()).find("extra"), std::string::npos);
}

// A list that shows the newest sessions reads only those, from a file that is still read and
// checked whole: a bad session anywhere, or a bad record around the list, fails it with the
// same error as the whole read.
TEST_F(HistoryTest, TheNewestSessionsAreReadAloneFromAFileCheckedWhole) {
  // Builds one session whose last member can be swapped to make that session invalid.
  const auto entry = [](std::string id, std::string mode = R"("captureMode":"c")") {
    return fmt::format(
        R"({{"analysisId":"{}","createdAtEpochMs":1,"prompt":"p","answerPreview":"a",)"
        R"("answerBody":"b","status":"s",{}}})",
        id, mode);
  };
  std::string list;
  for (int i = 0; i < 30; ++i) list += (i ? "," : "") + entry("r" + std::to_string(i));
  testing::write_text(file(), "{\"sessions\":[" + list + "]}");
  auto recent = load_recent_history(kHistoryLimit);
  ASSERT_TRUE(recent);
  const auto all = load_history();
  ASSERT_EQ(all->size(), 30u);
  // The recent list is exactly the first twelve of the whole list, so the newest sessions stand
  // first in the file.
  EXPECT_EQ(*recent, std::vector<HistorySession>(all->begin(), all->begin() + 12));

  // Each file breaks after the first twelve sessions or around the list: a late session whose
  // captureMode is null, missing or badly escaped, a second sessions key, a missing closing brace,
  // sessions as an object, or a bare array.
  const std::string bad[] = {
      "{\"sessions\":[" + list + "," + entry("late", R"("captureMode":null)") + "]}",
      "{\"sessions\":[" + list + "," + entry("late", R"("other":1)") + "]}",
      "{\"sessions\":[" + list + "], \"sessions\": []}",
      "{\"sessions\":[" + list + "]",
      "{\"sessions\":{}}",
      "[" + list + "]",
      "{\"sessions\":[" + list + "," + entry("late", R"("captureMode":"\x")") + "]}",
  };
  for (const std::string& text : bad) {
    testing::write_text(file(), text);
    const auto whole = load_history();
    const auto newest = load_recent_history(kHistoryLimit);
    ASSERT_FALSE(whole);
    ASSERT_FALSE(newest) << text.substr(text.size() - 60);
    // The recent read must fail with the same chain as the full read, not return the twelve it
    // could take.
    EXPECT_EQ(newest.error().chain(), whole.error().chain());
  }
}

// Recording holds only what stays of the stored list, however long the file and however
// often the new id stands in it.
TEST_F(HistoryTest, RecordingARepeatedIdKeepsElevenOthers) {
  // Every third entry, starting with the first, is "again", so 14 copies are spread through 40
  // entries.
  std::string text = "{\"sessions\":[";
  for (int i = 0; i < 40; ++i) {
    const std::string id = i % 3 == 0 ? "again" : "o" + std::to_string(i);
    text += (i ? "," : "") +
            fmt::format(R"({{"analysisId":"{}","createdAtEpochMs":1,"prompt":"p",)"
                        R"("answerPreview":"a","answerBody":"b","status":"s","captureMode":"c"}})",
                        id);
  }
  testing::write_text(file(), text + "]}");
  auto recorded = record_history_session(session("again", 5));
  ASSERT_TRUE(recorded);
  // The recorded id comes first, followed by the first eleven other ids in file order; each index
  // that is a multiple of three is skipped.
  const std::vector<std::string> expected{"again", "o1",  "o2",  "o4",  "o5",  "o7",
                                          "o8",    "o10", "o11", "o13", "o14", "o16"};
  EXPECT_EQ(ids(*recorded), expected);
  EXPECT_EQ(*load_history(), *recorded);
}

// Non-JSON, empty, no sessions key, or a session missing captureMode all fail with one outer
// message. A recording then starts a new list of one.
TEST_F(HistoryTest, UndecodableFilesFailToLoadAndAreReplacedByRecording) {
  for (
      const char* text :
      {"not json", "", R"({"other":[]})",
       R"({"sessions":[{"analysisId":"a","createdAtEpochMs":1,"prompt":"p","answerPreview":"a","answerBody":"b","status":"s"}]})"}) {
    testing::write_text(file(), text);
    auto loaded = load_history();
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().outer_message(),
              "History file " + quoted_path(file()) + " is not valid JSON.");
    auto recorded = record_history_session(session("only"));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(ids(*recorded), std::vector<std::string>{"only"});
  }
}

TEST_F(HistoryTest, UnreadableFilesFailToLoadAndAreNotReplaced) {
  // Failures that hold for every account, root included: a folder in the file's place, and a
  // file that cannot be opened (a link to itself fails even the lookup of its metadata).
  const std::pair<const char*, std::function<std::shared_ptr<void>()>> cases[] = {
      {"folder",
       [&] {
         fs::create_directories(file());
         // The folder case needs nothing kept alive; a non-null pointer only tells the loop the
         // setup worked.
         return std::make_shared<int>(0);
       }},
      {"unreadable file", [&] { return testing::make_unreadable_file(file()); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    std::error_code ignored;
    fs::remove_all(file(), ignored);
    fs::create_directories(file().parent_path());
    // hold keeps whatever the case set up alive until the checks are done, and a null one means
    // the case could not be made.
    std::shared_ptr<void> hold = make();
    ASSERT_TRUE(hold) << "cannot set up the case";
    // The kind of entry is read without following links, so the check after the failed recording
    // sees the same entry.
    const auto before = fs::symlink_status(file(), ignored).type();

    auto loaded = load_history();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().outer_message(), "Unable to read " + quoted_path(file()));
    EXPECT_EQ(loaded.error().chain().size(), 2u);

    // Recording reads the file first and fails with the very same chain as the load, instead of
    // overwriting.
    auto recorded = record_history_session(session("x"));
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().chain(), loaded.error().chain());
    hold.reset();
    EXPECT_EQ(fs::symlink_status(file(), ignored).type(), before);
    EXPECT_EQ(testing::read_text(file()).find("\"x\""), std::string::npos);
    EXPECT_FALSE(fs::exists(temporary_sibling(file())));
  }
}

// Ages are truncated: under 10 s is "just now", then whole seconds, minutes, hours and days. A
// time after now reads "just now", and time zero, 10,000,000,000 ms earlier, reads 115 days.
TEST(SessionAgeTest, Boundaries) {
  const std::uint64_t now = 10'000'000'000;
  const std::pair<std::uint64_t, std::string> cases[] = {
      {9999, "just now"},    {10000, "10s ago"},   {59999, "59s ago"},
      {60000, "1m ago"},     {3599999, "59m ago"}, {3600000, "1h ago"},
      {86399999, "23h ago"}, {86400000, "1d ago"}, {2 * 86400000ull, "2d ago"},
  };
  for (const auto& [elapsed, text] : cases)
    EXPECT_EQ(format_session_age(now - elapsed, now), text) << elapsed;
  EXPECT_EQ(format_session_age(now + 5, now), "just now");
  EXPECT_EQ(format_session_age(0, now), "115d ago");
  EXPECT_EQ(format_session_age(std::numeric_limits<std::uint64_t>::max()), "just now");
}

// Previews up to kPreviewLimit bytes are kept as they are. Longer ones are cut and given an
// ellipsis, and a two-byte character that would cross the limit is dropped whole rather than
// split.
TEST(BoundedPreviewTest, CutsLongPreviewsWhereACharacterStarts) {
  const std::string fits(kPreviewLimit, 'a');
  EXPECT_EQ(bounded_preview(fits), fits);
  EXPECT_EQ(bounded_preview(fits + "b"), fits + "…");
  // A two-byte character across the bound is left out whole.
  const std::string before(kPreviewLimit - 1, 'a');
  EXPECT_EQ(bounded_preview(before + "é and more"), before + "…");
  EXPECT_EQ(bounded_preview(""), "");
}

// begin hands out tickets in increasing order. A delivery under a ticket older than one already
// delivered is dropped, and take empties the inbox. Failures are ordered like lists, and a
// delivered list is cut to twelve.
TEST(HistoryInboxTest, TheListOfTheLatestBegunWorkWins) {
  HistoryInbox inbox;
  EXPECT_FALSE(inbox.take());
  const auto session = [](std::string id) {
    HistorySession s;
    s.analysis_id = std::move(id);
    return s;
  };
  const std::uint64_t load = inbox.begin();
  const std::uint64_t recording = inbox.begin();
  inbox.deliver(recording, std::vector{session("recorded")});
  inbox.deliver(load, std::vector{session("loaded")});  // ends later, began earlier: stale
  auto taken = inbox.take();
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->at(0).analysis_id, "recorded");
  EXPECT_FALSE(inbox.take());
  // A window keeps what it shows: the first twelve of a longer file.
  inbox.deliver(inbox.begin(), std::vector<HistorySession>(40, session("many")));
  taken = inbox.take();
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->size(), kHistoryLimit);
  // Why a history could not be read is handed over like a list, and replaced like one.
  const std::uint64_t failed = inbox.begin();
  inbox.deliver(inbox.begin(), fail("newer"));
  inbox.deliver(failed, std::vector{session("older")});
  taken = inbox.take();
  ASSERT_TRUE(taken && !*taken);
  EXPECT_EQ(taken->error().chain_text(), "newer");
}

// The chain's messages are joined with colons after a fixed lead-in. A final full stop is added
// only when the last message does not already end with one.
TEST(UnreadableHistoryTextTest, GivesTheWholeReasonAsOneSentence) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"Unable to read \"/d/history.json\"", "The path is not a plain file."},
       "Movarin could not read the local history: Unable to read \"/d/history.json\": The path "
       "is not a plain file."},
      {{"Unable to read \"/d/history.json\"", "Is a directory (os error 21)"},
       "Movarin could not read the local history: Unable to read \"/d/history.json\": Is a "
       "directory (os error 21)."},
  };
  for (const auto& [chain, text] : cases) {
    EXPECT_EQ(unreadable_history_text(AgentError::from_chain(chain)), text);
  }
}
}  // namespace
}  // namespace movarin
