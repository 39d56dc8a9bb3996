// The service registration values that need no service manager, and the control handler.
#include <gtest/gtest.h>

#include "service/service_control.h"
#include "service/service_host.h"

namespace movarin {
namespace {

// Plain paths stay bare. A space, tab, vertical tab, quote or an empty path brings quotes. An
// inner quote gets a backslash, and trailing backslashes are doubled before the closing quote, so
// "C:\tab\there\" ends in two backslashes. " service-run" always follows.
TEST(ServiceCommandLine, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Movarin\\movarin-agent.exe", "C:\\Movarin\\movarin-agent.exe service-run"},
      {"C:\\Program Files\\Movarin\\movarin-agent.exe",
       "\"C:\\Program Files\\Movarin\\movarin-agent.exe\" service-run"},
      {"C:\\odd\"name\\agent.exe", "\"C:\\odd\\\"name\\agent.exe\" service-run"},
      {"C:\\tab\there\\", "\"C:\\tab\there\\\\\" service-run"},
      {"C:\\vt\vhere", "\"C:\\vt\vhere\" service-run"},
      {"", "\"\" service-run"},
  };
  for (const auto& [executable, expected] : cases) {
    EXPECT_EQ(service_command_line(executable), expected) << executable;
  }
}

// Only 1 through 7 have names; the bounds on either side, 0 and 8, give no text.
TEST(ServiceStateText, NamesTheSevenStatesOnly) {
  const std::pair<std::uint32_t, std::optional<std::string>> cases[] = {
      {0, std::nullopt},   {1, "Stopped"}, {2, "StartPending"},
      {3, "StopPending"},  {4, "Running"}, {5, "ContinuePending"},
      {6, "PausePending"}, {7, "Paused"},  {8, std::nullopt},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(service_state_text(state), text) << state;
}

// One control code with the value the handler must return, whether a stop message must be sent,
// and whether the registration's context must be dropped.
struct HandlerCase {
  std::uint32_t control;
  std::uint32_t answer;
  bool stop_message;
  bool released;
};

// Only STOP sends a message. STOP, SHUTDOWN and PRESHUTDOWN drop the context, and the drop also
// requests stop on the shared DeferredCancel. INTERROGATE alone answers 0 without acting.
TEST(ServiceControlHandler, AnswersAndStopsByControl) {
  const HandlerCase cases[] = {
      {1, 0, true, true},      // STOP
      {4, 0, false, false},    // INTERROGATE
      {2, 120, false, false},  // PAUSE
      {3, 120, false, false},  // CONTINUE
      {5, 120, false, true},   // SHUTDOWN
      {15, 120, false, true},  // PRESHUTDOWN
      {200, 120, false, false},
  };
  for (const HandlerCase& c : cases) {
    auto [sender, receiver] = StopChannel::create();
    ControlRegistration registration;
    DeferredCancel cancel;
    // The context holds a copy of cancel, so the stop it requests is visible through the test's
    // own copy.
    registration.context.emplace(
        ServiceControlContext{std::move(sender), std::make_shared<StatusHandleSlot>(), cancel});

    // The event type and event data are not used by these controls, so 0 and nullptr suffice.
    EXPECT_EQ(handle_service_control(c.control, 0, nullptr, &registration), c.answer) << c.control;

    StopMessage message;
    const ReceiveStatus first = receiver.try_receive(message);
    EXPECT_EQ(first == ReceiveStatus::Value, c.stop_message) << c.control;
    EXPECT_EQ(registration.context.has_value(), !c.released) << c.control;
    EXPECT_EQ(cancel.token().stop_requested(), c.released) << c.control;
    if (c.released) {
      // The released sending end closes the channel, which stops the agent as well.
      EXPECT_EQ(receiver.try_receive(message), ReceiveStatus::Disconnected) << c.control;
      // A control after the release finds no context and still gets its answer.
      EXPECT_EQ(handle_service_control(c.control, 0, nullptr, &registration), c.answer);
    }
  }
}

}  // namespace
}  // namespace movarin
