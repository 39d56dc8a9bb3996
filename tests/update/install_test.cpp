// The update check and installation against the development server, with a real program
// (the test installer) served as the installer and started by the agent.
#include "update/install.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

#include "client/registration.h"
#include "core/text.h"
#include "devserver.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "update/status.h"

namespace movarin::testing {
namespace {

namespace fs = std::filesystem;
using devserver::DevServer;
using devserver::Fault;
using devserver::Release;

constexpr std::string_view kSilentLog =
    "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/NOCANCEL\n/SP-\n";

const std::string& test_installer() {
  static const std::string bytes = read_text(fs::path(MOVARIN_BIN_DIR) / "test_installer");
  return bytes;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class UpdateInstall : public ::testing::Test {
 protected:
  UpdateInstall() {
    // A space in the folder shows that the path reaches the program as one piece.
    env_.set("TMPDIR", path_text(temp_.path() / "tmp dir"))
        .set("MOVARIN_TEST_INSTALLER_LOG", path_text(log()));
    auto client = build_api_client(server_.url(), nullptr);
    EXPECT_TRUE(client);
    auto registered = request_registration(*client, std::string(devserver::kDefaultActivationCode),
                                           "Front Desk", std::nullopt, "windows", "1.0.0");
    EXPECT_TRUE(registered) << registered.error().chain_text();
    config_.server_url = server_.url() + "/";
    config_.device_token = registered->token;
    // Differs from the registered version and from the program's own: the stored one is sent.
    config_.version = "1.5.0";
    server_.clear_requests();
  }

  fs::path updates() const { return temp_.path() / "tmp dir" / "Movarin" / "updates"; }
  fs::path installer(const std::string& version = "2.0.0") const {
    return updates() / ("MovarinSetup-" + version + ".exe");
  }
  fs::path log() const { return temp_.path() / "installer.log"; }
  fs::path done() const { return temp_.path() / "installer.log.done"; }

  fs::path go() const { return temp_.path() / "installer.log.go"; }

  // Lets the started test installer end and returns what it recorded; nullopt when it never
  // did.
  std::optional<std::string> installer_log() const {
    write_text(go(), "");
    if (!eventually([&] { return fs::exists(done()); })) return std::nullopt;
    return read_text(log());
  }

  void reset() {
    fs::remove_all(updates());
    fs::remove(log());
    fs::remove(done());
    fs::remove(go());
    server_.clear_requests();
    server_.clear_faults();
  }

  DevServer server_;
  TempDir temp_;
  ScopedEnv env_;
  StoredAgentConfig config_;
};

TEST_F(UpdateInstall, CheckReturnsTheServersAnswerForTheStoredVersion) {
  auto none = check_for_update(config_);
  ASSERT_TRUE(none) << none.error().chain_text();
  EXPECT_EQ(format_update_status(*none),
            "No Windows release is configured on the Movarin backend.");

  const Release release = server_.set_release({.version = "2.0.0", .mandatory = true});
  auto status = check_for_update(config_);
  ASSERT_TRUE(status) << status.error().chain_text();
  EXPECT_EQ(format_update_status(*status),
            "Current: 1.5.0\nLatest: 2.0.0 [stable]\nStatus: update available (mandatory)\n"
            "Installer: " +
                *release.installer_url);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/agent/update");
    EXPECT_EQ(request.query, "currentVersion=1.5.0");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + config_.device_token);
  }

  config_.device_token = "revoked";
  auto refused = check_for_update(config_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain().size(), 1u) << refused.error().chain_text();
}

TEST_F(UpdateInstall, DownloadsVerifiesWritesAndStartsTheInstaller) {
  struct Case {
    bool silent;
    bool stale_cache;  // an older file with another digest lies at the path
    std::string_view log;
  };
  for (const Case& c : {Case{true, false, kSilentLog}, Case{false, true, ""}}) {
    SCOPED_TRACE(c.silent ? "silent" : "interactive");
    reset();
    const Release release =
        server_.set_release({.version = "2.0.0", .installer = test_installer()});
    if (c.stale_cache) write_text(installer(), "an older installer");

    auto launch = install_update(config_, c.silent);
    ASSERT_TRUE(launch) << launch.error().chain_text();
    EXPECT_FALSE(fs::exists(done())) << "install_update waited for the installer";
    EXPECT_EQ(launch->from_version, "1.5.0");
    EXPECT_EQ(launch->target_version, "2.0.0");
    EXPECT_EQ(launch->installer_url, *release.installer_url);
    EXPECT_EQ(launch->installer_path, installer());
    EXPECT_FALSE(launch->mandatory);
    EXPECT_EQ(read_text(installer()), test_installer());

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/v1/agent/update");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(server_.url() + requests[1].path, *release.installer_url);
    EXPECT_EQ(requests[1].header("User-Agent"), "movarin-agent-updater/0.1.0");
    EXPECT_FALSE(requests[1].has_header("Authorization"));

    EXPECT_EQ(installer_log(), c.log);
  }
}

TEST_F(UpdateInstall, MatchingCachedInstallerStartsWithoutDownload) {
  server_.set_release({.version = "2.0.0", .installer = test_installer()});
  fs::create_directories(updates());
  fs::copy_file(fs::path(MOVARIN_BIN_DIR) / "test_installer", installer());
  // A reply without currentVersion, with only the mandatory flag and the digest in capitals.
  const nlohmann::json status = {
      {"ok", true},
      {"platform", "windows"},
      {"updateAvailable", false},
      {"mandatory", true},
      {"latest",
       {{"platform", "windows"},
        {"channel", "stable"},
        {"version", "2.0.0"},
        {"installerUrl", server_.url() + "/downloads/MovarinSetup-2.0.0.exe"},
        {"installerSha256", upper(platform::sha256_hex(test_installer()))}}}};
  server_.inject_fault({.path = "/api/v1/agent/update", .status = 200, .body = status.dump()});

  auto launch = install_update(config_, true);
  ASSERT_TRUE(launch) << launch.error().chain_text();
  EXPECT_EQ(launch->from_version, "1.5.0");  // the stored version stands in
  EXPECT_TRUE(launch->mandatory);
  EXPECT_EQ(launch->installer_path, installer());
  EXPECT_EQ(server_.requests().size(), 1u);  // the status query alone
  EXPECT_EQ(installer_log(), kSilentLog);
}

TEST_F(UpdateInstall, ServerFlagsDecideWhetherToInstall) {
  struct Case {
    std::optional<Release> release;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {std::nullopt, "Movarin does not have a Windows installer release configured yet."},
      {Release{.version = "2.0.0", .update_available = false},
       "This device is already on the latest Movarin release."},
      {Release{.version = "1.5.0", .update_available = true}, std::nullopt},
      {Release{.version = "1.0.0", .mandatory = true, .update_available = false}, std::nullopt},
  };
  for (const auto& [release, error] : cases) {
    SCOPED_TRACE(release ? release->version : "no release");
    reset();
    server_.clear_release();
    if (release) {
      Release served = *release;
      served.installer = test_installer();
      server_.set_release(served);
    }
    auto launch = install_update(config_, false);
    if (error) {
      ASSERT_FALSE(launch);
      EXPECT_EQ(launch.error().chain_text(), *error);
      EXPECT_EQ(server_.requests().size(), 1u);
      EXPECT_FALSE(fs::exists(updates()));  // decided before the folder is made
    } else {
      ASSERT_TRUE(launch) << launch.error().chain_text();
      EXPECT_EQ(installer_log(), "");
    }
  }
}

TEST_F(UpdateInstall, DigestMismatchWritesNothing) {
  const std::string digest = platform::sha256_hex(test_installer());
  struct Case {
    std::string announced;
    bool old_file;
  };
  const Case cases[] = {
      {std::string(64, '0'), false},
      {" " + digest, true},
      {digest + "\n", false},
      {"", true},
  };
  for (const auto& [announced, old_file] : cases) {
    SCOPED_TRACE(quote(announced));
    reset();
    server_.set_release(
        {.version = "2.0.0", .installer = test_installer(), .installer_sha256 = announced});
    if (old_file) write_text(installer(), "an older installer");

    auto launch = install_update(config_, true);
    ASSERT_FALSE(launch);
    EXPECT_EQ(
        launch.error().chain_text(),
        fmt::format("Installer checksum mismatch. Expected {}, received {}.", announced, digest));
    if (old_file)
      EXPECT_EQ(read_text(installer()), "an older installer");
    else
      EXPECT_FALSE(fs::exists(installer()));
    EXPECT_FALSE(fs::exists(log()));
  }
}

TEST_F(UpdateInstall, DownloadFailuresNameTheAddress) {
  struct Case {
    Fault fault;
    std::string_view message;
  };
  const Case cases[] = {
      {{.status = 404, .body = "missing"}, "Movarin installer download failed for {}"},
      {{.status = 500, .body = "broken"}, "Movarin installer download failed for {}"},
      {{.drop = true}, "Unable to download Movarin installer from {}"},
  };
  for (const auto& [fault, message] : cases) {
    SCOPED_TRACE(message);
    reset();
    const Release release =
        server_.set_release({.version = "2.0.0", .installer = test_installer()});
    Fault injected = fault;
    injected.path = "/downloads/MovarinSetup-2.0.0.exe";
    server_.inject_fault(injected);

    auto launch = install_update(config_, true);
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error().outer_message(),
              fmt::format(fmt::runtime(message), *release.installer_url));
    EXPECT_EQ(launch.error().chain().size(), 2u) << launch.error().chain_text();
    EXPECT_EQ(server_.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(installer()));
  }
}

TEST_F(UpdateInstall, UnreadableCachedInstallerIsAnError) {
  server_.set_release({.version = "2.0.0", .installer = test_installer()});
  fs::create_directories(installer());  // a folder where the file would be

  auto launch = install_update(config_, true);
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().outer_message(),
            "Unable to read cached installer " + path_text(installer()));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdateInstall, UnwritableInstallerPathNamesIt) {
  server_.set_release({.version = "2.0.0", .installer = test_installer()});
  // A file-size limit below the installer's size: the download cannot be written whole.
  struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t most) {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      rlimit lower = saved;
      lower.rlim_cur = most;
      ::setrlimit(RLIMIT_FSIZE, &lower);
      ignored = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    }
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, ignored);
    }
    rlimit saved{};
    void (*ignored)(int) = nullptr;
  };

  auto launch = [&] {
    FileSizeLimit limit(test_installer().size() / 2);
    return install_update(config_, true);
  }();
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().outer_message(), "Unable to write installer " + path_text(installer()));
  EXPECT_EQ(launch.error().chain().size(), 2u);
  EXPECT_FALSE(fs::exists(installer()));
  EXPECT_TRUE(fs::is_empty(updates()));  // nor the partial file
}

// A link to nothing at the installer's name holds no installer: the checked download takes
// its place, and nothing is written where it pointed.
TEST_F(UpdateInstall, ALinkToNothingIsReplacedNeverWrittenThrough) {
  server_.set_release({.version = "2.0.0", .installer = test_installer()});
  fs::create_directories(updates());
  fs::create_symlink(temp_.path() / "gone" / "setup.exe", installer());

  auto launch = install_update(config_, true);
  ASSERT_TRUE(launch) << launch.error().chain_text();
  EXPECT_FALSE(fs::is_symlink(installer()));
  EXPECT_EQ(read_text(installer()), test_installer());
  EXPECT_FALSE(fs::exists(temp_.path() / "gone"));
}

// A link planted at the installer's name is neither read, written through nor started.
TEST_F(UpdateInstall, APlantedLinkIsNeverFollowed) {
  server_.set_release({.version = "2.0.0", .installer = test_installer()});
  const fs::path target = temp_.path() / "victim";
  write_text(target, "someone else's file");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(updates());
  fs::create_symlink(target, installer());

  auto launch = install_update(config_, true);
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().chain_text(), "Unable to read cached installer " +
                                             path_text(installer()) +
                                             ": The path is a link, which is never followed.");
  EXPECT_EQ(server_.requests().size(), 1u);  // nothing downloaded
  EXPECT_EQ(read_text(target), "someone else's file");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(installer()));
  EXPECT_FALSE(fs::exists(log()));
}

// A folder someone else made first, or a link in its place, is refused before anything is
// downloaded, and nothing is written into it or where the link points.
TEST_F(UpdateInstall, AnUpdatesFolderThatIsNotOursIsRefused) {
  const Release release = server_.set_release({.version = "2.0.0", .installer = test_installer()});
  const fs::path elsewhere = temp_.path() / "elsewhere";
  struct Case {
    std::function<void()> plant;
    std::string reason;
  };
  const Case cases[] = {
      {[&] {
         fs::create_directories(updates());
         ASSERT_EQ(::chown(updates().c_str(), 4242, 4242), 0);
       },
       display_path(updates()) + " belongs to another account."},
      {[&] {
         fs::create_directories(updates().parent_path());
         ASSERT_EQ(::chown(updates().parent_path().c_str(), 4242, 4242), 0);
       },
       display_path(updates().parent_path()) + " belongs to another account."},
      {[&] {
         fs::create_directories(elsewhere);
         fs::create_directories(updates().parent_path());
         fs::create_directory_symlink(elsewhere, updates());
       },
       display_path(updates()) + " is a link, which is never followed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    reset();
    fs::remove_all(updates().parent_path());
    c.plant();
    auto launch = install_update(config_, true);
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error().chain(),
              (std::vector<std::string>{"Unable to use installer folder " + path_text(updates()),
                                        c.reason}));
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_FALSE(fs::exists(elsewhere / "MovarinSetup-2.0.0.exe"));
    EXPECT_FALSE(fs::exists(log()));
  }
}

// The folder is the agent's alone and the installer is written afresh, owner-only, however
// open an older build left them.
TEST_F(UpdateInstall, TheInstallerAndItsFolderAreOwnerOnly) {
  server_.set_release({.version = "2.0.0", .installer = test_installer()});
  write_text(installer(), "an older installer");
  fs::permissions(updates(), fs::perms::all);
  fs::permissions(installer(), fs::perms::all);

  auto launch = install_update(config_, true);
  ASSERT_TRUE(launch) << launch.error().chain_text();
  EXPECT_EQ(installer_log(), kSilentLog);
  for (const fs::path& path : {updates().parent_path(), updates(), installer()})
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all) << path;
  EXPECT_EQ(read_text(installer()), test_installer());
}

TEST_F(UpdateInstall, StopEndsAWaitingDownload) {
  const Release release = server_.set_release({.version = "2.0.0", .installer = test_installer()});
  // Held far longer than the bound of a hang: only the stop ends the download in time.
  server_.inject_fault({.path = "/downloads/MovarinSetup-2.0.0.exe", .delay = 2 * kHang});
  std::stop_source stop;
  std::jthread stopper([&] {
    server_.wait_for_requests("/downloads/MovarinSetup-2.0.0.exe", 1, kHang);
    stop.request_stop();
  });

  const auto started = std::chrono::steady_clock::now();
  auto launch = install_update(config_, true, stop.get_token());
  ASSERT_FALSE(launch);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kHang);
  EXPECT_EQ(launch.error().outer_message(),
            "Unable to download Movarin installer from " + *release.installer_url);
  EXPECT_FALSE(fs::exists(installer()));
}

}  // namespace
}  // namespace movarin::testing
