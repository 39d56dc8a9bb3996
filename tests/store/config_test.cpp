/*
 * Exercises the agent configuration store against a private folder tree. Loading reads the shared
 * file under PROGRAMDATA and, when that file is missing, falls back to the per-user legacy file,
 * which is decoded, saved to the shared place and left as it was. Saving writes a fixed indented
 * layout through a temporary sibling that then replaces the file, stores the device token in a
 * form that does not show it as plain text, and zero runtime values are normalised on load.
 * Failures come back as message chains whose outer entries name the path involved. Holders of one
 * file are reconciled by token_to_save and take_up_stored_record, which keep a token rotated
 * elsewhere and take up a newer enrolment whole.
 */
#include "store/config.h"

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
using testing::read_text;
using testing::write_text;

// A machine of its own: PROGRAMDATA and the per-user data folder inside a temporary folder.
class ConfigStoreTest : public ::testing::Test {
 protected:
  // PROGRAMDATA is pointed into the temporary folder before the per-user folder is resolved
  // through the same env_, so shared() and every path the store computes land under temp_. When
  // per_user_data_folder gives no path, SetUp skips the test.
  ConfigStoreTest() {
    env_.set("PROGRAMDATA", path_text(temp_.path() / "programdata"));
    user_ = testing::per_user_data_folder(env_, temp_.path() / "user");
  }

  ~ConfigStoreTest() override {
    // Where the per-user folder is the account's own, leave it as it was found.
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and only the agent's own
    // subfolder is removed, not the folder itself.
    if (user_) fs::remove_all(*user_ / "Movarin", ignored);
  }

  // legacy() dereferences user_, so every fixture test is skipped before its body can reach it
  // when no per-user folder was given.
  void SetUp() override {
    if (!user_) GTEST_SKIP() << "the per-user data folder already holds an agent configuration";
  }

  // Where the store reads first. Its folder is created by saves and by config_file_path, never by
  // a failed load.
  fs::path shared() const {
    return temp_.path() / "programdata" / "Movarin" / "agent" / "config.json";
  }
  // The per-user location read only when the shared file is missing. It is valid only after SetUp
  // has checked user_.
  fs::path legacy() const { return *user_ / "Movarin" / "agent" / "config.json"; }

  // Runs a load expected to fail and returns its error chain, outermost message first. On an
  // unexpected success the EXPECT records the failure, and the empty chain makes the callers' size
  // asserts fail too.
  std::vector<std::string> load_error() {
    auto loaded = load_agent_config();
    EXPECT_FALSE(loaded);
    return loaded ? std::vector<std::string>{} : loaded.error().chain();
  }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
  std::optional<fs::path> user_;
};

// The device name holds quotes and the organisation name holds non-ASCII text, so the exact-format
// test also checks escaping and UTF-8 passing through unchanged.
StoredAgentConfig sample_config() {
  return StoredAgentConfig{
      .server_url = "http://127.0.0.1:8080/",
      .device_token = "mvd_secret-token-123",
      .device_id = "dev-1",
      .device_name = "Front Desk \"PC\"",
      .organization_id = "org-1",
      .organization_name = "Acme Gerät",
      .organization_slug = "acme",
      .platform = "windows",
      .version = "0.1.0",
      .runtime = default_runtime_config(),
  };
}

// Builds compact JSON, unlike the store's own layout, so comparing the file after a load shows
// that loading does not rewrite it. Doubled braces are literal braces for fmt, and runtime is
// spliced in raw so tests can feed invalid runtime objects.
std::string hand_written(std::string_view token, std::string_view runtime) {
  return fmt::format(R"({{"serverUrl":"http://s","deviceToken":"{}","deviceId":"d","deviceName":"n",
"organizationId":"o","organizationName":"on","organizationSlug":"os","platform":"windows",
"version":"0.1.0","runtime":{}}})",
                     token, runtime);
}

// Every number is zero and the type list is empty, so a load must replace all of them with the
// defaults.
constexpr std::string_view kZeroRuntime =
    R"({"heartbeatIntervalSeconds":0,"analysisPollIntervalSeconds":0,"deviceOfflineAfterMinutes":0,"maxScreenshotBytes":0,"supportedScreenshotMimeTypes":[]})";

// agent_data_dir follows PROGRAMDATA on each call and falls back to the platform's default root
// when the variable is unset.
TEST(AgentDirTest, FollowsProgramData) {
  testing::ScopedEnv env;
  env.set("PROGRAMDATA", "/srv/data");
  EXPECT_EQ(agent_data_dir(), fs::path("/srv/data") / "Movarin" / "agent");
  env.set("PROGRAMDATA", std::nullopt);
  EXPECT_EQ(agent_data_dir(), testing::default_program_data_root() / "Movarin" / "agent");
}

// Zero numbers and an empty type list count as unset. So {} becomes 30, 10, 5, 5242880 and three
// image types, while any nonzero value, even the u64 maximum, and a non-empty list are kept as
// given.
TEST(RuntimeConfigTest, NormalisingReplacesOnlyZeroValues) {
  EXPECT_EQ(normalize_runtime_config({}),
            (RuntimeConfig{30, 10, 5, 5242880, {"image/png", "image/jpeg", "image/webp"}}));
  const RuntimeConfig kept{1, 18446744073709551615u, 2, 3, {"image/gif"}};
  EXPECT_EQ(normalize_runtime_config(kept), kept);
}

// A token stored in plain form still loads as itself, and zero runtime values come back as the
// defaults.
TEST_F(ConfigStoreTest, PlainTokenAndZeroRuntimeLoadWithDefaults) {
  write_text(shared(), hand_written("plain-token", kZeroRuntime));
  auto config = load_agent_config();
  ASSERT_TRUE(config) << config.error().chain_text();
  EXPECT_EQ(config->device_token, "plain-token");
  EXPECT_EQ(config->runtime, default_runtime_config());
  // Loading never rewrites the file.
  EXPECT_EQ(read_text(shared()), hand_written("plain-token", kZeroRuntime));
}

// The empty type list goes into the file as [] and is normalised only on load, while the numbers
// are already defaults from sample_config.
TEST_F(ConfigStoreTest, SaveWritesTheExactFormatWithTheTokenProtected) {
  StoredAgentConfig config = sample_config();
  config.runtime.supported_screenshot_mime_types = {};
  ASSERT_TRUE(save_agent_config(config));
  const std::string text = read_text(shared());
  // The plain token must not appear anywhere in the file.
  EXPECT_EQ(text.find("mvd_secret-token-123"), std::string::npos);

  auto document = json::parse(text);
  ASSERT_TRUE(document);
  // The second member is deviceToken. Its protected text is read back because it is not
  // predictable (two saves differ). Everything else must match byte for byte: key order, two-space
  // indent, escaped quotes and no trailing newline.
  const std::string stored_token = document->members()[1].value.text();
  EXPECT_EQ(text,
            "{\n"
            "  \"serverUrl\": \"http://127.0.0.1:8080/\",\n"
            "  \"deviceToken\": \"" +
                stored_token +
                "\",\n"
                "  \"deviceId\": \"dev-1\",\n"
                "  \"deviceName\": \"Front Desk \\\"PC\\\"\",\n"
                "  \"organizationId\": \"org-1\",\n"
                "  \"organizationName\": \"Acme Gerät\",\n"
                "  \"organizationSlug\": \"acme\",\n"
                "  \"platform\": \"windows\",\n"
                "  \"version\": \"0.1.0\",\n"
                "  \"runtime\": {\n"
                "    \"heartbeatIntervalSeconds\": 30,\n"
                "    \"analysisPollIntervalSeconds\": 10,\n"
                "    \"deviceOfflineAfterMinutes\": 5,\n"
                "    \"maxScreenshotBytes\": 5242880,\n"
                "    \"supportedScreenshotMimeTypes\": []\n"
                "  }\n"
                "}");

  auto loaded = load_agent_config();
  ASSERT_TRUE(loaded) << loaded.error().chain_text();
  // Loading turns the stored empty list back into the default types, so the expected record
  // carries the default runtime.
  config.runtime = default_runtime_config();
  EXPECT_EQ(*loaded, config);
  // The temporary sibling used for the write is gone after a successful save.
  EXPECT_FALSE(fs::exists(temporary_sibling(shared())));
}

TEST_F(ConfigStoreTest, SavingTwiceDiffersOnlyInTheProtectedToken) {
  // Erases from the deviceToken key up to, but not including, the line's newline, so two saves can
  // be compared without the protected token.
  auto without_token = [&] {
    std::string text = read_text(shared());
    const std::size_t start = text.find("\"deviceToken\"");
    return text.erase(start, text.find('\n', start) - start);
  };
  StoredAgentConfig config = sample_config();
  ASSERT_TRUE(save_agent_config(config));
  const std::string first = without_token();
  // A leftover temporary sibling from an earlier failed save must not stop the next save, which
  // leaves no sibling behind.
  write_text(temporary_sibling(shared()), "leftover from a failed save");
  ASSERT_TRUE(save_agent_config(config));
  EXPECT_EQ(without_token(), first);
  EXPECT_FALSE(fs::exists(temporary_sibling(shared())));
}

TEST_F(ConfigStoreTest, ExtraKeysLoadAndAreDroppedByTheNextSave) {
  std::string text = hand_written("t", kZeroRuntime);
  // Inserting after the opening brace adds one unknown key twice. The load must still succeed, and
  // the save writes only the declared fields.
  text.insert(1, R"("futureKey":[1,2],"futureKey":{},)");
  write_text(shared(), text);
  auto config = load_agent_config();
  ASSERT_TRUE(config) << config.error().chain_text();
  ASSERT_TRUE(save_agent_config(*config));
  EXPECT_EQ(read_text(shared()).find("futureKey"), std::string::npos);
}

TEST_F(ConfigStoreTest, InvalidContentFailsWithoutMigration) {
  // A legacy file is there, but a shared file that exists and does not decode is final.
  write_text(legacy(), hand_written("legacy", kZeroRuntime));
  std::string without_version = hand_written("t", kZeroRuntime);
  // Removes the version member together with its comma; 18 is the length of that text.
  without_version.replace(without_version.find(R"("version":"0.1.0",)"), 18, "");
  // Each case pairs a broken file with the start of the decoder's message: a missing field, an
  // empty file, a negative or fractional number where an unsigned 64-bit value is wanted, and a
  // second value after the document.
  const std::pair<std::string, std::string> cases[] = {
      {without_version, "missing field `version`"},
      {"", "EOF while parsing a value"},
      {hand_written("t", R"({"heartbeatIntervalSeconds":0,"analysisPollIntervalSeconds":0,
          "deviceOfflineAfterMinutes":0,"maxScreenshotBytes":-1,"supportedScreenshotMimeTypes":[]})"),
       "invalid value: integer `-1`, expected u64"},
      {hand_written("t", R"({"heartbeatIntervalSeconds":1.5,"analysisPollIntervalSeconds":0,
          "deviceOfflineAfterMinutes":0,"maxScreenshotBytes":0,"supportedScreenshotMimeTypes":[]})"),
       "invalid type: floating point `1.5`, expected u64"},
      {hand_written("t", kZeroRuntime) + "\n{}", "trailing characters"},
  };
  for (const auto& [text, cause] : cases) {
    write_text(shared(), text);
    auto chain = load_error();
    // The store's own message wraps the decoder's cause, and the broken shared file is left byte
    // for byte as written.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Stored agent config is invalid JSON.");
    EXPECT_TRUE(chain[1].starts_with(cause)) << chain[1];
    EXPECT_EQ(read_text(shared()), text);
  }
}

// With neither file present, the load names the shared path with the missing-folder cause and does
// not create even the PROGRAMDATA folder.
TEST_F(ConfigStoreTest, MissingEverywhereFailsAndCreatesNothing) {
  auto chain = load_error();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "Unable to read " + quoted_path(shared()));
  EXPECT_EQ(chain[1], testing::missing_folder_error());
  EXPECT_FALSE(fs::exists(temp_.path() / "programdata"));
}

// Migration writes the shared file in the store's layout with the token protected. The runtime
// keeps the legacy zeros and empty list there, while the returned record has defaults applied.
TEST_F(ConfigStoreTest, LegacyFileIsMigratedAndLeftUntouched) {
  const std::string legacy_text = hand_written("legacy-plain-token", kZeroRuntime);
  write_text(legacy(), legacy_text);
  auto config = load_agent_config();
  ASSERT_TRUE(config) << config.error().chain_text();
  EXPECT_EQ(config->device_token, "legacy-plain-token");
  EXPECT_EQ(config->runtime, default_runtime_config());
  EXPECT_EQ(read_text(legacy()), legacy_text);

  const std::string migrated = read_text(shared());
  EXPECT_EQ(migrated.find("legacy-plain-token"), std::string::npos);
  EXPECT_NE(migrated.find("\"heartbeatIntervalSeconds\": 0,"), std::string::npos);
  EXPECT_NE(migrated.find("\"supportedScreenshotMimeTypes\": []"), std::string::npos);
  // The second load reads the now existing shared file and must give the same record as the
  // migration.
  auto again = load_agent_config();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *config);
}

// A failed fallback is reported as three messages: the shared path, then the legacy reason, then
// its cause. No shared file is written.
TEST_F(ConfigStoreTest, LegacyFailures) {
  const std::string shared_text = quoted_path(shared());
  write_text(legacy(), "not json");
  auto chain = load_error();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "Unable to load shared config from " + shared_text);
  EXPECT_EQ(chain[1], "Legacy agent config is invalid JSON.");
  EXPECT_EQ(chain[2], "expected value at line 1 column 2");
  EXPECT_FALSE(fs::exists(shared()));

  // A legacy path that is a folder exists but cannot be read.
  fs::remove(legacy());
  // Replacing the legacy file with a folder of the same name keeps the path existing, so the
  // failure moves from decoding to reading.
  fs::create_directories(legacy());
  chain = load_error();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "Unable to load shared config from " + shared_text);
  EXPECT_EQ(chain[1], "Unable to read legacy config " + quoted_path(legacy()));
  EXPECT_EQ(chain[2], testing::folder_read_error());
}

TEST_F(ConfigStoreTest, MigrationSaveFailureIsReported) {
  write_text(legacy(), hand_written("t", kZeroRuntime));
  // The agent data folder cannot be created where a file stands.
  write_text(temp_.path() / "programdata" / "Movarin", "a file, not a folder");
  // The outer message names the shared path, and the next names its parent folder, which cannot be
  // created over the file.
  auto chain = load_error();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "Unable to load shared config from " + quoted_path(shared()));
  EXPECT_EQ(chain[1], "Unable to create " + quoted_path(shared().parent_path()));
}

TEST_F(ConfigStoreTest, LegacyPathEqualToSharedPathIsNotMigrated) {
  // With PROGRAMDATA at the per-user folder, the shared and legacy paths coincide. The store then
  // reports a plain read failure of that one path rather than the three-message fallback form.
  env_.set("PROGRAMDATA", path_text(*user_));
  auto chain = load_error();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "Unable to read " + quoted_path(legacy()));
}

TEST_F(ConfigStoreTest, TokensThatDoNotUnprotectAreTakenAsThemselves) {
  // Three texts that do not unprotect: too short, a run of one character, and not base64 at all.
  // Each loads unchanged rather than failing.
  for (const char* token : {"abcd", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "not base64!"}) {
    write_text(shared(), hand_written(token, kZeroRuntime));
    auto config = load_agent_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->device_token, token);
  }
}

TEST_F(ConfigStoreTest, SaveFailuresNameTheirPaths) {
  StoredAgentConfig config = sample_config();
  ASSERT_TRUE(save_agent_config(config));
  fs::remove(shared());
  fs::create_directories(shared() / "inside");  // a folder cannot be replaced by a file
  auto saved = save_agent_config(config);
  ASSERT_FALSE(saved);
  // The save gets as far as the temporary sibling and fails at the replace, whose message names
  // both paths.
  EXPECT_EQ(saved.error().outer_message(), "Unable to replace " + quoted_path(shared()) + " with " +
                                               quoted_path(temporary_sibling(shared())));
  fs::remove_all(shared());

  StoredAgentConfig invalid = sample_config();
  // A lone 0xff byte is not valid UTF-8, so the save fails at serialisation with its own outer
  // message.
  invalid.device_name = "\xff";
  saved = save_agent_config(invalid);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().outer_message(), "Unable to serialize agent config.");
}

// token_to_save keeps the file's token only when the holder's token still equals the one it last
// saw and the file holds a different one. In every other row, including no last-seen token or no
// readable file, the holder's token is saved.
TEST(TokenToSaveTest, AStoredTokenRotatedElsewhereWinsOnlyOverAnUnchangedOne) {
  struct Case {
    const char* what;
    std::string ours;
    std::optional<std::string> last_seen;
    std::optional<std::string> on_disk;
    std::string saved;
  };
  const Case cases[] = {
      {"rotated elsewhere, ours unchanged", "old", "old", "new", "new"},
      {"rotated here", "mine", "old", "old", "mine"},
      {"rotated here and elsewhere", "mine", "old", "new", "mine"},
      {"unchanged on both sides", "old", "old", "old", "old"},
      {"record not from the file", "fresh", std::nullopt, "new", "fresh"},
      {"file unreadable or undecodable", "old", "old", std::nullopt, "old"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_to_save(c.ours, c.last_seen, c.on_disk), c.saved) << c.what;
  }
}

// Two holders of one configuration, as two processes would be: one rotates the token, the
// other saves a refresh afterwards.
TEST_F(ConfigStoreTest, ASaveKeepsATokenThatAnotherHolderRotated) {
  StoredAgentConfig first = sample_config();
  ASSERT_TRUE(save_agent_config(first));
  // Both holders load the same record, so both remember the same token as the one last seen in the
  // file.
  auto rotating = load_agent_config();
  auto refreshing = load_agent_config();
  ASSERT_TRUE(rotating && refreshing);

  rotating->device_token = "mvd_rotated";
  ASSERT_TRUE(save_agent_config(*rotating));
  EXPECT_EQ(rotating->device_token, "mvd_rotated");

  refreshing->device_name = "Renamed";
  // refreshing still carries the token it loaded, unchanged, so the save keeps the rotated token
  // from the file, reports token_rotated and updates the holder in place.
  auto saved = save_agent_config(*refreshing);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, StoredChange::token_rotated);
  EXPECT_EQ(refreshing->device_token, "mvd_rotated");  // the holder goes on with it
  auto stored = load_agent_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->device_token, "mvd_rotated");
  EXPECT_EQ(stored->device_name, "Renamed");  // the other fields follow the last save

  // A token that the holder then rotates itself is its own change and is written.
  refreshing->device_token = "mvd_rotated_again";
  ASSERT_TRUE(save_agent_config(*refreshing));
  EXPECT_EQ(load_agent_config()->device_token, "mvd_rotated_again");
  // A record that never came from the file: the last save wins, as for registration.
  StoredAgentConfig fresh = sample_config();
  ASSERT_TRUE(save_agent_config(fresh));
  // The fresh record's token overwrites the rotated one, since a record not loaded from the file
  // has no last-seen token.
  EXPECT_EQ(load_agent_config()->device_token, "mvd_secret-token-123");
}

// A holder that loaded one enrolment saves, or looks at the file after a refusal, once
// another process has written what the case says. The file must always hold one whole
// enrolment: a token is never written beside another enrolment's server URL or device id.
TEST_F(ConfigStoreTest, ANewerRegistrationStandsAndIsTakenUpWhole) {
  // A second enrolment that differs in every identifying field and in one runtime value, as
  // another process's registration would write it.
  StoredAgentConfig second = sample_config();
  second.server_url = "http://127.0.0.1:9090/";
  second.device_token = "mvd_second";
  second.device_id = "dev-2";
  second.device_name = "Second Desk";
  second.organization_id = "org-2";
  second.organization_name = "Second Org";
  second.organization_slug = "second";
  second.runtime.heartbeat_interval_seconds = 45;
  struct Case {
    const char* what;
    std::function<void(StoredAgentConfig&)> meanwhile;  // changes a fresh record, then saved
    StoredChange change;
  };
  // Another process wrote nothing, rotated the token with a runtime change, or wrote a new
  // enrolment. A new enrolment is detected when the server URL or the device id differs, each on
  // its own.
  const std::vector<Case> cases = {
      {"nothing", nullptr, StoredChange::none},
      {"token rotated",
       [](StoredAgentConfig& c) {
         c.device_token = "mvd_rotated";
         c.runtime.heartbeat_interval_seconds = 60;
       },
       StoredChange::token_rotated},
      {"registered with another server and device", [&](StoredAgentConfig& c) { c = second; },
       StoredChange::registered_again},
      {"registered with another server, same device id",
       [](StoredAgentConfig& c) {
         c.server_url = "http://127.0.0.1:9090/";
         c.device_token = "mvd_second";
       },
       StoredChange::registered_again},
      {"registered with the same server, another device",
       [](StoredAgentConfig& c) {
         c.device_id = "dev-2";
         c.device_token = "mvd_second";
       },
       StoredChange::registered_again},
  };
  // Each case runs as a save by the holder and as take_up_stored_record after a refused request,
  // and both must report the same change.
  for (const bool saving : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (saving ? ", then a save" : ", then a refused request"));
      StoredAgentConfig first = sample_config();
      ASSERT_TRUE(save_agent_config(first));
      auto holder = load_agent_config();
      ASSERT_TRUE(holder);
      // Every iteration starts from a freshly saved first enrolment. The other process's record,
      // if any, is then saved over it.
      if (c.meanwhile) {
        StoredAgentConfig other = sample_config();  // as `register` or a rotation writes it
        c.meanwhile(other);
        ASSERT_TRUE(save_agent_config(other));
      }
      // before and stored capture the file as the other process left it, for comparison after the
      // holder acts.
      const std::string before = read_text(shared());
      auto stored = load_agent_config();
      ASSERT_TRUE(stored);

      holder->device_name = "Refreshed";  // what the holder's own request brought
      StoredChange change = StoredChange::none;
      if (saving) {
        auto saved = save_agent_config(*holder);
        ASSERT_TRUE(saved);
        change = *saved;
      } else {
        change = take_up_stored_record(*holder);
      }
      EXPECT_EQ(change, c.change);
      // A new enrolment wins over the holder's own change. The file is not written, the holder
      // becomes the stored record, and its next save is a plain save of that enrolment.
      if (c.change == StoredChange::registered_again) {
        EXPECT_EQ(read_text(shared()), before);  // not written at all
        EXPECT_EQ(*holder, *stored);             // the holder goes on with it, whole
        // Its next save is a save of that enrolment.
        holder->device_name = "Renamed";
        auto again = save_agent_config(*holder);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, StoredChange::none);
        stored->device_name = "Renamed";
      } else {
        // Within one enrolment the holder takes up the stored token but keeps its own name. A
        // refused request writes nothing, so a save follows to store the name.
        EXPECT_EQ(holder->device_token, stored->device_token);
        EXPECT_EQ(holder->server_url, stored->server_url);
        EXPECT_EQ(holder->device_name, "Refreshed");
        if (!saving) {
          ASSERT_TRUE(save_agent_config(*holder));
        }
        stored->device_name = "Refreshed";
        // Within one enrolment every field but the token follows the holder's save.
        stored->runtime = holder->runtime;
      }
      // Either way, the file ends as the stored record with the holder's changes applied.
      auto after = load_agent_config();
      ASSERT_TRUE(after);
      EXPECT_EQ(*after, *stored);
    }
  }
}

// An undecodable file gives take_up_stored_record nothing to take up, so it reports none and
// leaves the holder unchanged.
TEST_F(ConfigStoreTest, AnUnreadableFileLeavesTheHolderAsItIs) {
  StoredAgentConfig first = sample_config();
  ASSERT_TRUE(save_agent_config(first));
  auto holder = load_agent_config();
  ASSERT_TRUE(holder);
  const StoredAgentConfig before = *holder;
  write_text(shared(), "not json");
  EXPECT_EQ(take_up_stored_record(*holder), StoredChange::none);
  EXPECT_EQ(*holder, before);
  // A save then writes the holder's record, as it would with no file at all.
  auto saved = save_agent_config(*holder);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, StoredChange::none);
  // The holder's original token replaces the unreadable file's content.
  EXPECT_EQ(load_agent_config()->device_token, first.device_token);
}

// Unlike a failed load, asking for the config path creates its folder.
TEST_F(ConfigStoreTest, ConfigFilePathCreatesTheFolder) {
  auto path = config_file_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, shared());
  EXPECT_TRUE(fs::is_directory(shared().parent_path()));
}

}  // namespace
}  // namespace movarin
