// The agent API of the development server, driven over loopback HTTP.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include "client.h"
#include "devserver.h"

namespace movarin::devserver::testing {
namespace {

class AgentApiTest : public ::testing::Test {
 protected:
  DevServer server{Options{.activation_codes = {"EXTRA-CODE"}}};
  httplib::Client client{server.url()};
};

std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(AgentApiTest, RegistrationAcceptsOnlyKnownActivationCodes) {
  struct Case {
    std::string code;
    int status;
  };
  for (const Case& c : {Case{"DEV-ACTIVATION-CODE", 200}, Case{"EXTRA-CODE", 200},
                        Case{"dev-activation-code", 403}, Case{"", 403}}) {
    SCOPED_TRACE(c.code);
    const json body = reply_json(
        client.Post("/api/v1/agent/register", registration_body(c.code).dump(), "application/json"),
        c.status);
    if (c.status != 200) {
      EXPECT_EQ(body, json({{"error", "Activation code is invalid or expired."}}));
      continue;
    }
    const std::string token = body["token"];
    EXPECT_TRUE(token.starts_with("mvd_")) << token;
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(keys(body["device"]), (std::vector<std::string>{"id", "lastSeenAt", "name",
                                                              "platform", "status", "version"}));
    EXPECT_EQ(body["device"]["name"], "DESK-01");
    EXPECT_EQ(keys(body["organization"]),
              (std::vector<std::string>{"id", "licenseStatus", "name", "slug", "status"}));
    EXPECT_EQ(server.last_token(), token);
  }
  const std::vector<Device> devices = server.devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[0].id, devices[1].id);
  EXPECT_NE(devices[0].token, devices[1].token);
  EXPECT_EQ(devices[1].fingerprint, std::string(64, 'a'));

  server.add_activation_code("LATER-CODE");
  reply_json(client.Post("/api/v1/agent/register", registration_body("LATER-CODE").dump(),
                         "application/json"),
             200);
}

TEST_F(AgentApiTest, TokenIsCheckedAndRotationReplacesIt) {
  const std::string token = register_device(client);
  const json refused = {{"error", "Device token is invalid."}};
  EXPECT_EQ(reply_json(client.Get("/api/v1/agent/me"), 401), refused);
  EXPECT_EQ(reply_json(client.Get("/api/v1/agent/me", bearer(token + "x")), 401), refused);

  const json me = reply_json(client.Get("/api/v1/agent/me", bearer(token)), 200);
  EXPECT_EQ(keys(me),
            (std::vector<std::string>{"device", "ok", "organization", "runtime", "serverTime"}));
  EXPECT_EQ(me["runtime"],
            json({{"heartbeatIntervalSeconds", 30},
                  {"analysisPollIntervalSeconds", 10},
                  {"deviceOfflineAfterMinutes", 5},
                  {"maxScreenshotBytes", 5242880},
                  {"supportedScreenshotMimeTypes", {"image/png", "image/jpeg", "image/webp"}}}));

  const json rotated = reply_json(client.Post("/api/v1/agent/token/rotate", bearer(token)), 200);
  const std::string fresh = rotated["token"];
  EXPECT_NE(fresh, token);
  EXPECT_EQ(keys(rotated), (std::vector<std::string>{"ok", "runtime", "serverTime", "token"}));
  EXPECT_EQ(server.last_token(), fresh);
  EXPECT_EQ(reply_json(client.Get("/api/v1/agent/me", bearer(token)), 401), refused);
  reply_json(client.Get("/api/v1/agent/me", bearer(fresh)), 200);
}

TEST_F(AgentApiTest, HeartbeatIsKeptAndUpdatesTheDevice) {
  const std::string token = register_device(client);
  server.set_runtime(RuntimeSettings{.heartbeat_interval_seconds = 7});
  const json heartbeat = {{"version", "0.2.0"},    {"platform", "windows"},
                          {"hostname", "DESK-01"}, {"osBuild", nullptr},
                          {"health", "ok"},        {"metadata", {{"mode", "once"}}}};
  const json reply = reply_json(
      client.Post("/api/v1/agent/heartbeat", bearer(token), heartbeat.dump(), "application/json"),
      200);
  EXPECT_EQ(reply["device"]["version"], "0.2.0");
  EXPECT_EQ(reply["runtime"]["heartbeatIntervalSeconds"], 7);
  EXPECT_TRUE(reply["serverTime"].is_string());
  EXPECT_EQ(server.devices()[0].last_heartbeat, heartbeat);
}

TEST_F(AgentApiTest, CommandsAreListedAcknowledgedAndCompleted) {
  const std::string token = register_device(client);
  const std::optional<Command> first =
      server.queue_command({.kind = "DISPLAY_MESSAGE", .payload = {{"message", "hi"}}});
  const std::optional<Command> second =
      server.queue_command({.kind = "ROTATE_TOKEN", .summary = "Rotate"});
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(server.queue_command({.kind = "X", .device_id = "dev_unknown"}));

  const auto pending = [&](int limit) {
    return reply_json(
        client.Get("/api/v1/agent/commands?status=PENDING&limit=" + std::to_string(limit),
                   bearer(token)),
        200)["commands"];
  };
  const json listed = pending(10);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys(listed[0]),
            (std::vector<std::string>{"acknowledgedAt", "completedAt", "createdAt", "errorMessage",
                                      "failedAt", "id", "kind", "payload", "status", "summary",
                                      "updatedAt"}));
  EXPECT_EQ(listed[0]["payload"], json({{"message", "hi"}}));
  EXPECT_EQ(listed[0]["summary"], nullptr);
  EXPECT_EQ(listed[1]["summary"], "Rotate");
  EXPECT_EQ(pending(1).size(), 1u);

  const std::string base = "/api/v1/agent/commands/";
  const json acked = reply_json(client.Post(base + first->id + "/ack", bearer(token),
                                            R"({"note":"Accepted"})", "application/json"),
                                200)["command"];
  EXPECT_EQ(acked["status"], "ACKNOWLEDGED");
  EXPECT_TRUE(acked["acknowledgedAt"].is_string());
  EXPECT_EQ(pending(10).size(), 1u);

  const json completed =
      reply_json(client.Post(base + first->id + "/complete", bearer(token),
                             R"({"errorMessage":null,"result":{"shown":true},"success":true})",
                             "application/json"),
                 200)["command"];
  EXPECT_EQ(completed["status"], "COMPLETED");
  EXPECT_TRUE(completed["completedAt"].is_string());
  const json failed =
      reply_json(client.Post(base + second->id + "/complete", bearer(token),
                             R"({"errorMessage":"No luck","result":null,"success":false})",
                             "application/json"),
                 200)["command"];
  EXPECT_EQ(failed["status"], "FAILED");
  EXPECT_TRUE(failed["failedAt"].is_string());
  EXPECT_EQ(failed["errorMessage"], "No luck");

  EXPECT_EQ(reply_json(client.Post(base + "cmd_missing/ack", bearer(token), R"({"note":null})",
                                   "application/json"),
                       404),
            json({{"error", "Command not found."}}));

  const std::vector<Command> commands = server.commands();
  EXPECT_EQ(commands[0].note, "Accepted");
  EXPECT_EQ(commands[0].result, json({{"shown", true}}));
  EXPECT_EQ(commands[1].success, false);
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned char byte : digest) {
    static const char* kDigits = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

TEST_F(AgentApiTest, UpdateOffersTheReleaseAndServesItsInstaller) {
  const std::string token = register_device(client);
  const auto status = [&](const std::string& version) {
    return reply_json(client.Get("/api/v1/agent/update?currentVersion=" + version, bearer(token)),
                      200);
  };
  const json none = status("0.1.0");
  EXPECT_EQ(none, json({{"ok", true},
                        {"platform", "windows"},
                        {"currentVersion", "0.1.0"},
                        {"updateAvailable", false},
                        {"mandatory", false},
                        {"latest", nullptr}}));

  const std::string installer = make_installer_bytes(100000);
  const Release release =
      server.set_release({.version = "1.10.0", .mandatory = true, .installer = installer});
  struct Case {
    std::string current;
    bool available;
  };
  for (const Case& c : {Case{"0.1.0", true}, Case{"1.9.99", true}, Case{"1.10.0", false},
                        Case{"1.10", false}, Case{"1.10.1", false}, Case{"2", false}}) {
    SCOPED_TRACE(c.current);
    const json reply = status(c.current);
    EXPECT_EQ(reply["updateAvailable"], c.available);
    EXPECT_EQ(reply["mandatory"], true);
  }
  const json latest = status("0.1.0")["latest"];
  EXPECT_EQ(latest["version"], "1.10.0");
  EXPECT_EQ(latest["platform"], "windows");
  EXPECT_EQ(latest["installerSha256"], sha256(installer));
  EXPECT_EQ(latest["installerUrl"], server.url() + "/downloads/MovarinSetup-1.10.0.exe");
  EXPECT_EQ(latest["installerUrl"], *release.installer_url);

  const httplib::Result download = client.Get("/downloads/MovarinSetup-1.10.0.exe");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, installer);

  server.set_release({.version = "1.10.0", .update_available = true});
  EXPECT_EQ(status("1.10.0")["updateAvailable"], true);
}

TEST_F(AgentApiTest, AnalysisMovesThroughItsScriptOneStepPerPoll) {
  const std::string token = register_device(client);
  struct Case {
    std::vector<AnalysisStep> script;  // empty: the default one
    std::vector<std::string> polled;
  };
  const std::vector<Case> cases = {
      {{}, {"QUEUED", "PROCESSING", "COMPLETED", "COMPLETED"}},
      {{{"QUEUED"}, {"FAILED", std::nullopt, std::nullopt, "Provider unavailable"}},
       {"QUEUED", "FAILED", "FAILED"}},
      {{{"CANCELED"}}, {"CANCELED"}},
      {{{"PENDING"}, {"ARCHIVED"}}, {"PENDING", "ARCHIVED", "ARCHIVED", "ARCHIVED"}},
  };
  for (const Case& c : cases) {
    server.set_analysis_script(c.script);
    httplib::MultipartFormDataItems form = {{"prompt", "Why?", "", ""},
                                            {"screenshot", "PNG", "shot.png", "image/png"}};
    const json submitted =
        reply_json(client.Post("/api/v1/agent/analyses", bearer(token), form), 200);
    EXPECT_EQ(submitted["status"], c.polled.front());
    const std::string id = submitted["analysisId"];
    for (const std::string& expected : c.polled) {
      SCOPED_TRACE(expected);
      const json analysis =
          reply_json(client.Get("/api/v1/agent/analyses/" + id, bearer(token)), 200)["analysis"];
      EXPECT_EQ(analysis["status"], expected);
      EXPECT_EQ(analysis["prompt"], "Why?");
      const bool terminal =
          expected == "COMPLETED" || expected == "FAILED" || expected == "CANCELED";
      EXPECT_EQ(analysis["completedAt"].is_string(), terminal);
      if (expected == "COMPLETED") {
        EXPECT_TRUE(analysis["resultSummary"].is_string());
        EXPECT_TRUE(analysis["resultMarkdown"].get<std::string>().starts_with("## "));
      }
      if (expected == "FAILED") {
        EXPECT_EQ(analysis["errorMessage"], "Provider unavailable");
      }
    }
  }
  EXPECT_EQ(reply_json(client.Get("/api/v1/agent/analyses/ana_missing", bearer(token)), 404),
            json({{"error", "Analysis not found."}}));
}

TEST_F(AgentApiTest, UploadKeepsItsPartsInOrder) {
  const std::string token = register_device(client);
  const std::string png("\x89PNG\r\n\x1a\n\0\0--\r\nbinary", 21);
  httplib::MultipartFormDataItems form = {{"prompt", "What is wrong?", "", ""},
                                          {"screenshot", png, "capture.png", "image/png"},
                                          {"title", " Disk ", "", ""},
                                          {"screenshotWidth", "4294967295", "", ""}};
  reply_json(client.Post("/api/v1/agent/analyses", bearer(token), form), 200);

  const std::vector<Analysis> analyses = server.analyses();
  ASSERT_EQ(analyses.size(), 1u);
  EXPECT_EQ(analyses[0].prompt, "What is wrong?");
  EXPECT_EQ(analyses[0].title, " Disk ");
  const std::vector<FormPart>& parts = analyses[0].parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "prompt");
  EXPECT_EQ(parts[0].filename, "");
  EXPECT_EQ(parts[0].content_type, "");
  EXPECT_EQ(parts[1].name, "screenshot");
  EXPECT_EQ(parts[1].filename, "capture.png");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].content, png);
  EXPECT_EQ(parts[2].name, "title");
  EXPECT_EQ(parts[3].name, "screenshotWidth");
  EXPECT_EQ(parts[3].content, "4294967295");

  struct Case {
    httplib::MultipartFormDataItems form;
    int status;
  };
  const std::vector<Case> refused = {
      {{{"prompt", "Why?", "", ""}}, 400},
      {{{"screenshot", png, "a.png", "image/png"}}, 400},
      {{{"prompt", "Why?", "", ""}, {"screenshot", png, "a.gif", "image/gif"}}, 415},
  };
  for (const Case& c : refused) {
    const json body =
        reply_json(client.Post("/api/v1/agent/analyses", bearer(token), c.form), c.status);
    EXPECT_TRUE(body["error"].is_string());
  }
  EXPECT_EQ(server.analyses().size(), 1u);
}

}  // namespace
}  // namespace movarin::devserver::testing
