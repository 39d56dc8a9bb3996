// The /_dev/ endpoints, which steer the development server from outside the process.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "client.h"
#include "devserver.h"

namespace movarin::devserver::testing {
namespace {

httplib::Result call(httplib::Client& client, const std::string& method, const std::string& path,
                     const std::string& body = "") {
  if (method == "GET") return client.Get(path);
  if (method == "DELETE") return client.Delete(path, body, "application/json");
  if (method == "PUT") return client.Put(path, body, "application/json");
  return client.Post(path, body, "application/json");
}

TEST(ControlApiTest, SteersTheServerOverHttp) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = register_device(client);

  const json queued = reply_json(
      call(client, "POST", "/_dev/commands",
           R"({"kind":"DISPLAY_MESSAGE","payload":{"message":"hi"},"summary":"Say hi"})"),
      200)["command"];
  const json listed = reply_json(
      client.Get("/api/v1/agent/commands?status=PENDING&limit=10", bearer(token)), 200)["commands"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], queued["id"]);
  EXPECT_EQ(listed[0]["payload"], json({{"message", "hi"}}));

  reply_json(call(client, "PUT", "/_dev/runtime", R"({"heartbeatIntervalSeconds":5})"), 200);
  const json runtime = reply_json(client.Get("/api/v1/agent/me", bearer(token)), 200)["runtime"];
  EXPECT_EQ(runtime["heartbeatIntervalSeconds"], 5);
  EXPECT_EQ(runtime["analysisPollIntervalSeconds"], 10);

  const json release = reply_json(
      call(client, "PUT", "/_dev/release", R"({"version":"2.0.0","installerSize":1000})"),
      200)["release"];
  const json latest = reply_json(
      client.Get("/api/v1/agent/update?currentVersion=0.1.0", bearer(token)), 200)["latest"];
  EXPECT_EQ(latest["installerUrl"], release["installerUrl"]);
  const httplib::Result installer =
      client.Get(latest["installerUrl"].get<std::string>().substr(server.url().size()));
  ASSERT_TRUE(installer);
  EXPECT_EQ(installer->body, make_installer_bytes(1000));

  reply_json(call(client, "PUT", "/_dev/analysis-script",
                  R"({"steps":[{"status":"FAILED","errorMessage":"boom"}]})"),
             200);
  httplib::MultipartFormDataItems form = {{"prompt", "Why?", "", ""},
                                          {"screenshot", "PNG", "a.png", "image/png"}};
  EXPECT_EQ(reply_json(client.Post("/api/v1/agent/analyses", bearer(token), form), 200)["status"],
            "FAILED");
  const json analyses = reply_json(call(client, "GET", "/_dev/analyses"), 200)["analyses"];
  EXPECT_EQ(analyses[0]["parts"][0], json({{"name", "prompt"},
                                           {"filename", ""},
                                           {"contentType", ""},
                                           {"size", 4},
                                           {"value", "Why?"}}));

  reply_json(call(client, "POST", "/_dev/activation-codes", R"({"code":"NEW-CODE"})"), 200);
  reply_json(client.Post("/api/v1/agent/register", registration_body("NEW-CODE").dump(),
                         "application/json"),
             200);
  const json devices = reply_json(call(client, "GET", "/_dev/devices"), 200);
  EXPECT_EQ(devices["devices"].size(), 2u);
  EXPECT_EQ(devices["lastToken"], server.last_token());

  reply_json(call(client, "POST", "/_dev/faults",
                  R"({"path":"/api/v1/agent/me","status":418,"body":"{\"error\":\"teapot\"}"})"),
             200);
  EXPECT_EQ(reply_json(client.Get("/api/v1/agent/me", bearer(token)), 418),
            json({{"error", "teapot"}}));

  // A scripted answer of a given size with headers of its own, made as it is sent.
  reply_json(call(client, "POST", "/_dev/faults",
                  R"({"path":"/big","status":500,"body":"ab","bodySize":5,)"
                  R"("headers":{"X-Scripted":"yes"},"contentType":"text/plain"})"),
             200);
  auto big = client.Get("/big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 500);
  EXPECT_EQ(big->body, "ababa");
  EXPECT_EQ(big->get_header_value("X-Scripted"), "yes");
  // Raw bytes, trickled.
  reply_json(call(client, "POST", "/_dev/faults",
                  R"({"path":"/raw","raw":"HTTP/1.1 203 OK\r\nContent-Length: 2\r\n\r\nhi",)"
                  R"("bytesPerSecond":200})"),
             200);
  auto raw = client.Get("/raw");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 203);
  EXPECT_EQ(raw->body, "hi");

  reply_json(call(client, "DELETE", "/_dev/requests"), 200);
  reply_json(client.Post("/api/v1/agent/heartbeat", bearer(token), "{}", "application/json"), 200);
  const json recorded = reply_json(call(client, "GET", "/_dev/requests"), 200)["requests"];
  ASSERT_EQ(recorded.size(), 1u);  // control requests are not recorded
  EXPECT_EQ(recorded[0]["method"], "POST");
  EXPECT_EQ(recorded[0]["path"], "/api/v1/agent/heartbeat");
  EXPECT_EQ(recorded[0]["bodyBase64"], "e30=");
  EXPECT_NE(std::find(recorded[0]["headers"].begin(), recorded[0]["headers"].end(),
                      json({{"name", "Authorization"}, {"value", "Bearer " + token}})),
            recorded[0]["headers"].end());
}

// Requests name the connection that carried them, so that a client's keep-alive shows.
TEST(ControlApiTest, RecordsWhichConnectionCarriedEachRequest) {
  DevServer server;
  httplib::Client kept(server.url());
  kept.set_keep_alive(true);
  const std::string token = register_device(kept);
  reply_json(call(kept, "DELETE", "/_dev/requests"), 200);
  reply_json(kept.Get("/api/v1/agent/me", bearer(token)), 200);
  reply_json(kept.Get("/api/v1/agent/me", bearer(token)), 200);
  httplib::Client other(server.url());
  reply_json(other.Get("/api/v1/agent/me", bearer(token)), 200);

  const json recorded = reply_json(call(other, "GET", "/_dev/requests"), 200)["requests"];
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_GE(recorded[0]["connection"].get<std::uint64_t>(), 1u);
  EXPECT_EQ(recorded[1]["connection"], recorded[0]["connection"]);
  EXPECT_NE(recorded[2]["connection"], recorded[0]["connection"]);
}

TEST(ControlApiTest, RefusesMalformedInputNamingTheProblem) {
  DevServer server;
  httplib::Client client(server.url());
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"POST", "/_dev/commands", R"({"kind":"X"})", 404, "No device is registered."},
      {"POST", "/_dev/commands", R"({"kind":"X","deviceId":"dev_x"})", 404, "No such device."},
      {"POST", "/_dev/commands", R"({"payload":{}})", 400, "kind is required."},
      {"PUT", "/_dev/release", R"({"version":1})", 400, "version must be a text."},
      {"PUT", "/_dev/runtime", R"({"maxScreenshotBytes":-1})", 400,
       "maxScreenshotBytes must be a non-negative whole number."},
      {"PUT", "/_dev/runtime", "not json", 400, "The body must be a JSON object."},
      {"PUT", "/_dev/analysis-script", R"({"steps":[]})", 400, "steps must be a non-empty list."},
      {"POST", "/_dev/faults", R"({"path":"/x","match":"middle"})", 400,
       "match must be exact or prefix."},
      {"DELETE", "/_dev/devices", "", 405, "Method not allowed."},
      {"GET", "/_dev/unknown", "", 404, "Unknown development endpoint."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    EXPECT_EQ(reply_json(call(client, c.method, c.path, c.body), c.status),
              json({{"error", c.error}}));
  }
}

}  // namespace
}  // namespace movarin::devserver::testing
