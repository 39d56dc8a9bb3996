/*
 * Tests the endpoint functions and the client's reply handling against a scripted fake transport.
 * Each case builds its own FakeClient, queues replies or a refusal on fake.http, and calls one
 * endpoint function. It then checks the returned error's chain, kind and HTTP status, or the
 * requests the fake recorded in sent. The cases cover URL building, error texts, cut error bodies,
 * JSON numbers beyond a double, request and body shapes, form parts, screenshot MIME types and
 * terminal statuses.
 */
#include "client/api_client.h"

#include <gtest/gtest.h>

#include "client/analysis.h"
#include "client/commands.h"
#include "client/identity.h"
#include "client/registration.h"
#include "client/update_status.h"
#include "support/fake_http.h"

namespace movarin {
namespace {

using testing::FakeClient;
using testing::header_of;

constexpr std::string_view kSubmitReply = R"({"ok":true,"analysisId":"an-1","status":"QUEUED"})";

TEST(ApiClientTest, BaseUrlLosesTrailingSlashesButKeepsItsPrefix) {
  for (const char* url : {"http://h:1/base", "http://h:1/base/", "http://h:1/base///"}) {
    auto client = build_api_client(url, nullptr);
    ASSERT_TRUE(client);
    EXPECT_EQ(endpoint_url(*client, "/agent/me"), "http://h:1/base/api/v1/agent/me");
  }
}

TEST(ApiClientTest, DecodeOutcomes) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // A 2xx with no body fails: 204 with its own sentence, 200 as an undecodable reply. A refusal
  // whose JSON has a string "error" uses that string, even when empty. A null or non-string
  // "error", or a body that is not JSON, gives the generic sentence: the status, its reason phrase
  // (or "<unknown status code>") and the raw body, with each invalid UTF-8 byte shown as U+FFFD.
  const Case cases[] = {
      {204, "", "Expected JSON response body, received no content."},
      {200, "", "Unable to decode API response body."},
      {401, R"({"error":"Device token is invalid.","code":7})", "Device token is invalid."},
      {403, R"({"error":""})", ""},
      {404, R"({"error":null})", R"(API request failed with status 404 Not Found: {"error":null})"},
      {422, R"({"error":5})",
       R"(API request failed with status 422 Unprocessable Entity: {"error":5})"},
      {400, "not json", "API request failed with status 400 Bad Request: not json"},
      {503, "", "API request failed with status 503 Service Unavailable: "},
      {302, "", "API request failed with status 302 Found: "},
      {599, "x", "API request failed with status 599 <unknown status code>: x"},
      {500, "bad \xff\xfe end",
       "API request failed with status 500 Internal Server Error: bad \xef\xbf\xbd\xef\xbf\xbd "
       "end"},
      // A surrogate and an overlong slash: one replacement per byte, as the Unicode standard
      // recommends, where treating each lead's claimed length as one unit gives two.
      {502, "\xed\xa0\x80/\xc0\xaf\xf0\x9f\x98",
       "API request failed with status 502 Bad Gateway: \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd/"
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    FakeClient fake;
    fake.http->reply(c.status, c.body);
    auto reply = fetch_identity(fake.client);
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error().outer_message(), c.message) << c.status;
    // Only a body that fails to decode carries a cause: the reader's error.
    EXPECT_EQ(reply.error().chain().size(), c.status == 200 ? 2u : 1u) << c.status;
    // A refusal carries its status, whatever its text; a reply that was no refusal, none.
    const bool refused = c.status < 200 || c.status > 299;
    EXPECT_EQ(reply.error().http_status(), refused ? std::optional(c.status) : std::nullopt)
        << c.status;
    const ErrorKind kind = !refused          ? ErrorKind::Failure
                           : c.status == 401 ? ErrorKind::Unauthorized
                                             : ErrorKind::Refused;
    EXPECT_EQ(reply.error().kind(), kind) << c.status;
  }
}

// An error body that the transport cut shows what was read, never a split character, and how
// much was left out; every request carries the API's deadline.
TEST(ApiClientTest, ACutErrorBodyEndsWithAMarker) {
  struct Case {
    std::string body;
    std::optional<std::uint64_t> unread;
    std::string ending;
  };
  // The unread count adds to the bytes dropped from a split UTF-8 sequence: "ab" plus two of the
  // euro sign's three bytes, with 10 unread, ends "ab… (12 more bytes)". Without a known count the
  // marker is "(truncated)".
  const Case cases[] = {
      {"abc", 10, "abc… (10 more bytes)"},
      {"ab\xe2\x82", 10, "ab… (12 more bytes)"},  // the euro sign's first two bytes
      {"ab\xe2\x82\xac", 10, "ab\xe2\x82\xac… (10 more bytes)"},
      {R"({"error":"cut")", std::nullopt, R"({"error":"cut"… (truncated))"},
  };
  for (const Case& c : cases) {
    FakeClient fake;
    platform::HttpResponse response;
    response.status = 500;
    response.body = c.body;
    response.cut = platform::HttpResponse::Cut{c.unread};
    fake.http->replies.push_back(std::move(response));
    auto reply = fetch_identity(fake.client);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().outer_message(),
              "API request failed with status 500 Internal Server Error: " + c.ending);
    // The deadline recorded on the sent request equals kApiRequestDeadline in milliseconds.
    EXPECT_EQ(fake.http->sent.at(0).deadline, std::chrono::milliseconds(kApiRequestDeadline));
  }
}

// Whatever number the server sends decodes or fails as a reply that does not decode; it never
// ends the process.
TEST(ApiClientTest, NumbersBeyondADoubleInCommandReplies) {
  // A 1 followed by 400 zeros, far above the largest double.
  const std::string huge_integer = "1" + std::string(400, '0');
  // Builds a reply with one pending command whose payload is the given JSON text, with any extra
  // fields put just before the command's closing brace.
  const auto list = [](const std::string& payload, const std::string& extra = "") {
    return R"({"ok":true,"commands":[{"id":"c1","kind":"DISPLAY_MESSAGE","status":"PENDING",)"
           R"("payload":)" +
           payload + R"(,"createdAt":"a","updatedAt":"b")" + extra + "}]}";
  };
  // Payload values are kept as written, so json::write_value gives back the same text, even for
  // 1e400; the undeclared "unknown":1e400 field is stepped over.
  const std::string kept[] = {
      "1e400",
      "-1e309",
      huge_integer,
      "[1,1e400,[-1e309]]",
      R"({"message":"hi","size":1e400,"nested":{"n":-)" + huge_integer + "}}",
  };
  for (const std::string& payload : kept) {
    FakeClient fake;
    fake.http->reply(200, list(payload, R"(,"unknown":1e400)"));
    auto reply = fetch_pending_commands(fake.client, 10);
    ASSERT_TRUE(reply) << payload << ": " << reply.error().chain_text();
    ASSERT_EQ(reply->commands.size(), 1u);
    ASSERT_TRUE(reply->commands[0].payload);
    EXPECT_EQ(json::write_value(*reply->commands[0].payload), payload);
  }

  struct Failing {
    std::string body;
    std::string cause;
  };
  // An out-of-range number fails only where a declared field needs another type, such as the
  // boolean "ok" or the string "errorMessage"; a malformed number fails as invalid syntax. The
  // cause names the line and column.
  const Failing failing[] = {
      {R"({"ok":1e400,"commands":[]})",
       "invalid type: floating point `1e400`, expected a boolean at line 1 column 7"},
      {list("1", R"(,"errorMessage":-1e309)"),
       "invalid type: floating point `-1e309`, expected a string at line 1 column 138"},
      {list("1e400x"), "expected `,` or `}` at line 1 column 94"},
      {list("1e"), "invalid number at line 1 column 91"},
      {list("-"), "invalid number at line 1 column 90"},
  };
  for (const Failing& c : failing) {
    FakeClient fake;
    fake.http->reply(200, c.body);
    auto reply = fetch_pending_commands(fake.client, 10);
    ASSERT_FALSE(reply) << c.body;
    EXPECT_EQ(reply.error().outer_message(), "Unable to decode API response body.");
    // The chain is the outer sentence, then the parser's cause.
    ASSERT_EQ(reply.error().chain().size(), 2u);
    EXPECT_EQ(reply.error().chain()[1], c.cause) << c.body;
  }
}

// A 201 decodes as success although its "ok" is false: the status alone decides, and "ok" is
// handed back as an ordinary field.
TEST(ApiClientTest, SuccessIsDecidedByStatusNotOk) {
  FakeClient fake;
  fake.http->reply(201, R"({"ok":false,"analysisId":"an-1","status":"QUEUED"})");
  auto reply =
      fake.client.call<SubmitAnalysisResponse>({.method = "GET", .path = "/x", .context = "c"});
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
}

TEST(ApiClientTest, TransportFailuresCarryTheEndpointSentence) {
  struct Case {
    std::function<Result<void>(const ApiClient&)> call;
    std::string message;
  };
  // Turns any Result into a Result<void> that keeps the error, so every endpoint fits one table of
  // calls.
  auto discard = [](auto result) {
    return result ? Result<void>{} : Result<void>(std::unexpected(result.error()));
  };
  const Case cases[] = {
      {[&](const ApiClient& c) { return discard(fetch_identity(c)); },
       "Unable to query agent identity."},
      {[&](const ApiClient& c) { return discard(post_heartbeat(c, {})); },
       "Unable to send device heartbeat."},
      {[&](const ApiClient& c) { return discard(request_token_rotation(c)); },
       "Unable to rotate device token."},
      {[&](const ApiClient& c) { return discard(fetch_pending_commands(c, 10)); },
       "Unable to fetch pending device commands."},
      {[&](const ApiClient& c) { return discard(acknowledge_command(c, "c-1", "n")); },
       "Unable to acknowledge command c-1."},
      {[&](const ApiClient& c) { return discard(complete_command(c, "c-1", true, {}, {})); },
       "Unable to finalize command c-1."},
      {[&](const ApiClient& c) { return discard(fetch_update_status(c, "0.1.0")); },
       "Unable to query Movarin update status."},
      {[&](const ApiClient& c) { return discard(submit_analysis(c, {.mime_type = "image/png"})); },
       "Unable to submit analysis request."},
      {[&](const ApiClient& c) { return discard(fetch_analysis(c, "a1b2")); },
       "Unable to load analysis a1b2."},
      {[&](const ApiClient& c) {
         return discard(request_registration(c, "code", "n", {}, "windows", "0.1.0"));
       },
       "Unable to call device registration endpoint."},
  };
  // Each endpoint wraps the transport's error in its own sentence, naming the id where it takes
  // one, and the fake's refusal text follows as the cause.
  for (const Case& c : cases) {
    FakeClient fake;
    fake.http->refuse();
    auto result = c.call(fake.client);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              (std::vector<std::string>{c.message, "connection refused (fake)"}));
  }
}

TEST(ApiClientTest, WithoutATokenNothingIsSent) {
  // A client without a token: every authorized call fails before reaching the transport, so
  // nothing is recorded in sent.
  FakeClient fake(std::nullopt);
  for (auto result :
       {fetch_identity(fake.client).has_value(), post_heartbeat(fake.client, {}).has_value(),
        fetch_pending_commands(fake.client, 10).has_value(),
        fetch_analysis(fake.client, "a").has_value()}) {
    EXPECT_FALSE(result);
  }
  auto rotated = request_token_rotation(fake.client);
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error().chain(),
            std::vector<std::string>{"This operation requires a registered device token."});
  EXPECT_TRUE(fake.http->sent.empty());
}

TEST(ApiClientTest, RequestShapes) {
  // A token containing a space and a base URL with a path prefix, both passed through unchanged.
  FakeClient fake("tok 1", "http://srv/pre");
  auto& sent = fake.http->sent;
  (void)fetch_identity(fake.client);
  (void)fetch_pending_commands(fake.client, 10);
  (void)fetch_update_status(fake.client, "1.2.0+5");
  (void)fetch_update_status(fake.client, std::nullopt);
  (void)request_token_rotation(fake.client);
  (void)acknowledge_command(fake.client, "a/../../x?y", std::nullopt);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, "http://srv/pre/api/v1/agent/me");
  EXPECT_EQ(header_of(sent[0], "Authorization"), "Bearer tok 1");
  EXPECT_TRUE(sent[0].headers[0].sensitive);
  EXPECT_EQ(sent[1].url, "http://srv/pre/api/v1/agent/commands?status=PENDING&limit=10");
  // The "+" of the build part is sent as %2B so it is not read as a space; without a version the
  // query is left out entirely.
  EXPECT_EQ(sent[2].url, "http://srv/pre/api/v1/agent/update?currentVersion=1.2.0%2B5");
  EXPECT_EQ(sent[3].url, "http://srv/pre/api/v1/agent/update");
  EXPECT_EQ(sent[4].method, "POST");
  // Token rotation is a POST with an empty body, and then no Content-Type header is set.
  EXPECT_EQ(sent[4].body, "");
  EXPECT_EQ(header_of(sent[4], "Content-Type"), "(absent)");
  // The command id is encoded as one path segment, so its slashes and question mark cannot change
  // the path or start a query; a missing note is sent as JSON null.
  EXPECT_EQ(sent[5].url, "http://srv/pre/api/v1/agent/commands/a%2F..%2F..%2Fx%3Fy/ack");
  EXPECT_EQ(sent[5].body, R"({"note":null})");
  EXPECT_EQ(header_of(sent[5], "Content-Type"), "application/json");
}

TEST(ApiClientTest, JsonBodies) {
  HeartbeatRequest heartbeat{
      .version = "0.1.0", .platform = "windows", .hostname = "DESK-01", .health = "ok"};
  // Heartbeat fields keep their declared order, and a missing osBuild is written as null. Metadata
  // keys come out sorted at every depth: "alpha" before "zeta", "b" before "y".
  EXPECT_EQ(
      heartbeat_body(heartbeat),
      R"({"version":"0.1.0","platform":"windows","hostname":"DESK-01","osBuild":null,"health":"ok","metadata":{}})");
  heartbeat.os_build = "Windows_NT";
  heartbeat.metadata["zeta"] = 1;
  heartbeat.metadata["alpha"] = {{"y", true}, {"b", nullptr}};
  EXPECT_EQ(
      heartbeat_body(heartbeat),
      R"({"version":"0.1.0","platform":"windows","hostname":"DESK-01","osBuild":"Windows_NT","health":"ok","metadata":{"alpha":{"b":null,"y":true},"zeta":1}})");

  EXPECT_EQ(acknowledgement_body("Accepted by Movarin agent runtime"),
            R"({"note":"Accepted by Movarin agent runtime"})");
  EXPECT_EQ(acknowledgement_body(""), R"({"note":""})");
  // Completion keys are written in sorted order, not argument order, and an empty error message
  // stays an empty string rather than null.
  EXPECT_EQ(completion_body(false, std::nullopt, std::nullopt),
            R"({"errorMessage":null,"result":null,"success":false})");
  nlohmann::json result;
  result["z"] = 1;
  result["a"] = "x";
  EXPECT_EQ(completion_body(true, result, std::nullopt),
            R"({"errorMessage":null,"result":{"a":"x","z":1},"success":true})");
  EXPECT_EQ(completion_body(false, std::nullopt, ""),
            R"({"errorMessage":"","result":null,"success":false})");

  EXPECT_EQ(
      registration_body("CODE", " name ", std::nullopt, "windows", "0.1.0"),
      R"({"activationCode":"CODE","fingerprint":null,"name":" name ","platform":"windows","version":"0.1.0"})");
}

TEST(ApiClientTest, RegistrationCarriesNoAuthorization) {
  FakeClient fake("existing-token");
  (void)request_registration(fake.client, "CODE", "n", "f", "windows", "0.1.0");
  ASSERT_EQ(fake.http->sent.size(), 1u);
  EXPECT_EQ(header_of(fake.http->sent[0], "Authorization"), "(absent)");
  EXPECT_EQ(fake.http->sent[0].url, "http://srv/api/v1/agent/register");
}

TEST(ApiClientTest, UploadParts) {
  // A title of only a space, a tab and U+3000 adds no part, so the names are the four without a
  // title. Widths of 0 and the largest 32-bit value are written in plain decimal.
  auto parts = analysis_form({.bytes = "PNG",
                              .file_name = "capture.png",
                              .mime_type = "image/png",
                              .prompt = "p",
                              .title = " \t\u3000",
                              .width = 0u,
                              .height = 4294967295u});
  ASSERT_TRUE(parts);
  std::vector<std::string> names;
  for (const auto& part : *parts) names.push_back(part.name);
  EXPECT_EQ(names, (std::vector<std::string>{"prompt", "screenshot", "screenshotWidth",
                                             "screenshotHeight"}));
  EXPECT_EQ((*parts)[2].value, "0");
  EXPECT_EQ((*parts)[3].value, "4294967295");
  EXPECT_EQ((*parts)[1].filename, "capture.png");

  // A title with other characters is kept with its outer spaces.
  auto titled = analysis_form({.mime_type = "image/jpeg", .title = " word "});
  ASSERT_TRUE(titled);
  ASSERT_EQ(titled->size(), 3u);
  EXPECT_EQ((*titled)[2].value, " word ");

  FakeClient fake;
  // A MIME type that is not type/subtype fails while the form is built, so nothing is sent.
  auto bad = submit_analysis(fake.client, {.mime_type = "png"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outer_message(), "Unable to build multipart file payload.");
  EXPECT_TRUE(fake.http->sent.empty());
}

TEST(ApiClientTest, ScreenshotMimeTypes) {
  // The extension alone decides, in any letter case, and a name that is only the extension is
  // accepted. A name with no dot, "jpe", a final ".txt" or an empty name is rejected.
  const std::pair<std::string, std::string> accepted[] = {{"Photo.PNG", "image/png"},
                                                          {"scan.JpEg", "image/jpeg"},
                                                          {"x.JPG", "image/jpeg"},
                                                          {"shot.webp", "image/webp"},
                                                          {".png", "image/png"}};
  for (const auto& [name, mime] : accepted) EXPECT_EQ(screenshot_mime_type(name), mime) << name;
  for (const char* name : {"png", "a.gif", "a.jpe", "notes.png.txt", ""}) {
    auto mime = screenshot_mime_type(name);
    ASSERT_FALSE(mime) << name;
    EXPECT_EQ(mime.error().outer_message(), "Only PNG, JPEG, and WebP screenshots are supported.");
  }
}

TEST(ApiClientTest, TerminalStatuses) {
  // Only the exact upper-case spellings count; lower case, "CANCELLED", a trailing space or other
  // statuses do not.
  for (const char* s : {"COMPLETED", "FAILED", "CANCELED"}) EXPECT_TRUE(is_terminal_status(s));
  for (const char* s : {"completed", "CANCELLED", "FAILED ", "AWAITING_PROVIDER", "", "ARCHIVED"}) {
    EXPECT_FALSE(is_terminal_status(s)) << s;
  }
}

}  // namespace
}  // namespace movarin
