#include "core/error.h"

#include <gtest/gtest.h>

namespace movarin {
namespace {

AgentError chain(std::vector<std::string> entries) {
  return AgentError::from_chain(std::move(entries));
}

TEST(AgentErrorTest, WithContextPutsTheNewMessageInFront) {
  AgentError error = AgentError("root").with_context("middle").with_context("outer");
  EXPECT_EQ(error.chain(), (std::vector<std::string>{"outer", "middle", "root"}));
  EXPECT_EQ(error.outer_message(), "outer");
  EXPECT_EQ(error.chain_text(), "outer: middle: root");
}

// The kind is what callers branch on: it stays through every context put in front.
TEST(AgentErrorTest, TheKindFollowsTheStatusThroughContext) {
  struct Case {
    std::optional<int> status;
    ErrorKind kind;
  };
  for (const Case& c : {Case{std::nullopt, ErrorKind::Failure}, Case{401, ErrorKind::Unauthorized},
                        Case{403, ErrorKind::Refused}, Case{500, ErrorKind::Refused}}) {
    AgentError error("refused");
    if (c.status) error = std::move(error).with_refused_status(*c.status);
    error = std::move(error).with_context("outer");
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.http_status(), c.status);
  }
}

TEST(AgentErrorTest, ReportLayouts) {
  struct Case {
    std::vector<std::string> chain;
    std::string report;
  };
  const Case cases[] = {
      {{"alone"}, "alone"},
      {{"line one\nline two"}, "line one\nline two"},
      {{"outer", "cause"}, "outer\n\nCaused by:\n    cause"},
      {{"outer", "first\nsecond"}, "outer\n\nCaused by:\n    first\n    second"},
      {{"outer", "a", "b"}, "outer\n\nCaused by:\n    0: a\n    1: b"},
      {{"outer", "a", "two\nlines", "c"},
       "outer\n\nCaused by:\n    0: a\n    1: two\n       lines\n    2: c"},
  };
  for (const Case& c : cases) EXPECT_EQ(chain(c.chain).report_text(), c.report);
}

TEST(AgentErrorTest, NumbersAreRightAlignedInFiveColumns) {
  std::vector<std::string> entries{"outer"};
  for (int i = 0; i < 11; ++i) entries.push_back("c" + std::to_string(i));
  const std::string report = chain(entries).report_text();
  EXPECT_NE(report.find("\n    9: c9\n   10: c10"), std::string::npos) << report;
}

TEST(AgentErrorTest, WithContextOnResults) {
  Result<int> ok = 5;
  EXPECT_EQ(*with_context(ok, "ignored"), 5);
  Result<int> failed = fail("root");
  auto wrapped = with_context(failed, "Unable to do it.");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().chain_text(), "Unable to do it.: root");
}

}  // namespace
}  // namespace movarin
