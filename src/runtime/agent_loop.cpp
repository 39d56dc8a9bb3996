// The agent loop.
#include "runtime/agent_loop.h"

#include <random>

#include "core/logging.h"
#include "platform/memory.h"
#include "runtime/command_sync.h"
#include "runtime/device_record.h"
#include "runtime/heartbeat.h"

namespace movarin {
namespace {

// One interval with the delay-on-miss policy: a tick taken late is not made up; the next one
// is due a full period after it was taken.
class Interval {
 public:
  Interval(SteadyTime start, std::chrono::steady_clock::duration period,
           std::chrono::steady_clock::duration slack)
      : due_(start), period_(period), slack_(slack) {}
  SteadyTime due() const { return due_; }
  bool ready(SteadyTime now) const { return now >= due_; }
  void take(SteadyTime now) { due_ = (now - due_ > slack_ ? now : due_) + period_; }

 private:
  SteadyTime due_;
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::duration slack_;
};

enum Branch { kHeartbeat = 0, kCommands = 1, kShutdown = 2 };

// A rotation is saved within the pass, as soon as the server has answered it; when that save
// failed, the new token is in `config` alone (it differs from the one last seen in config.json),
// while the old one is void at the server. A once run that ends with a failed pass has no later
// save, so it tries once more here, by the rules of every save (a registration made meanwhile
// stands). The run still ends with the pass's error, which the console prints whole and the
// launcher shows by its outermost message; a save's failure put in front of it would take its
// place there, and put behind it would read as its cause. It is logged instead.
void save_rotated_token_after_failure(StoredAgentConfig& config) {
  if (!config.seen_on_disk || config.device_token == config.seen_on_disk->device_token) return;
  (void)keep_rotated_token(config);  // another enrolment found meanwhile stands; the run ends
}

}  // namespace

std::uint64_t loop_period_seconds(std::uint64_t configured) {
  return std::max(configured, kMinimumPeriodSeconds);
}

BranchPicker uniform_branch_picker() {
  auto random = std::make_shared<std::mt19937>(std::random_device{}());
  return [random] { return std::uniform_int_distribution<int>(0, 2)(*random); };
}

Result<void> run_loop(LoopWork& work, std::uint64_t heartbeat_period_seconds,
                      std::uint64_t command_period_seconds, ShutdownSource& shutdown,
                      LoopClock& clock, const BranchPicker& pick_start) {
  const auto second = clock.second();
  // A tick taken within a small fraction of a second of its due time is on time.
  const auto slack = second / 200;
  const SteadyTime start = clock.now();
  Interval heartbeat(start, second * static_cast<std::int64_t>(heartbeat_period_seconds), slack);
  Interval commands(start, second * static_cast<std::int64_t>(command_period_seconds), slack);

  bool started = false;
  while (true) {
    const int first = pick_start();
    int taken = -1;
    while (taken < 0) {
      const SteadyTime now = clock.now();
      for (int k = 0; k < 3 && taken < 0; ++k) {
        const int branch = (first + k) % 3;
        const bool ready = branch == kHeartbeat  ? heartbeat.ready(now)
                           : branch == kCommands ? commands.ready(now)
                                                 : shutdown.poll();
        if (ready) taken = branch;
      }
      if (taken < 0) {
        // The first wait comes once start-up and the first heartbeat and pass are done:
        // what only they needed need not stay resident through hours at rest.
        if (!started) {
          platform::release_startup_memory();
          started = true;
        }
        clock.wait_until(std::min(heartbeat.due(), commands.due()), shutdown);
      }
    }

    if (taken == kShutdown) {
      log::info(log::kRuntime, "received shutdown signal, stopping agent");
      return {};
    }
    if (taken == kHeartbeat) {
      heartbeat.take(clock.now());
      if (auto sent = work.heartbeat(); !sent) {
        log::warn(log::kRuntime, "heartbeat failed: {}", sent.error().chain_text());
        continue;
      }
      if (auto saved = work.save(); !saved) return saved;
      continue;
    }
    commands.take(clock.now());
    auto pass = work.command_pass();
    if (!pass) {
      log::warn(log::kRuntime, "command polling failed: {}", pass.error().chain_text());
      continue;
    }
    if (auto saved = work.save(); !saved) return saved;
    if (*pass) {
      log::info(log::kRuntime, "agent restart requested by control command; stopping loop");
      return {};
    }
  }
}

Result<void> run_agent(StoredAgentConfig& config, bool once, ShutdownSource& shutdown,
                       LoopClock& clock, DeferredCancel cancel) {
  // The client is built for one enrolment: its server URL, and the token that it reads from
  // `config`, so that a token that a save or a rotation puts there is the one that every later
  // request carries.
  std::optional<ApiClient> client;
  const auto connect = [&]() -> Result<void> {
    client.reset();  // none rather than one for another enrolment, should the build fail
    auto built = build_api_client(config.server_url, &config.device_token);
    if (!built) return forward_error(built);
    // The identity refresh is no pass: a stop during it cancels it at once.
    built->set_stop_token(cancel.token());
    client.emplace(std::move(*built));
    return {};
  };
  if (auto connected = connect(); !connected) return connected;
  // A `register` saved meanwhile stands and `config` now holds it whole. The old client would
  // send its token to the old server, so it is replaced before any further request; the
  // periods stay as the loop started, as for any other new settings.
  const auto follow = [&](StoredChange change) -> Result<void> {
    if (change != StoredChange::registered_again) return {};
    log::info(log::kRuntime,
              "device was registered again meanwhile; continuing as device {} in organization {}",
              config.device_name, config.organization_name);
    return connect();
  };
  // A token rotated by another process (a console `rotate-token`) makes the server refuse
  // ours with a 401; what is now on disk is taken up and the work tried once more with it.
  const auto with_current_token = [&](auto work) {
    auto result = work();
    if (!result && result.error().kind() == ErrorKind::Unauthorized) {
      const StoredChange change = take_up_stored_record(config);
      if (change == StoredChange::none) return result;
      if (auto followed = follow(change); !followed)
        return decltype(result)(forward_error(followed));
      log::debug(log::kRuntime,
                 "device record was changed elsewhere; retrying with the stored one");
      result = work();
    }
    return result;
  };
  auto heartbeat = [&](const char* mode) -> Result<void> {
    if (!client) {
      if (auto connected = connect(); !connected) return connected;
    }
    auto in_flight = cancel.pass();
    return with_current_token([&] { return send_heartbeat(*client, config, mode); });
  };
  auto command_pass = [&]() -> Result<bool> {
    if (!client) {
      if (auto connected = connect(); !connected) return forward_error(connected);
    }
    auto in_flight = cancel.pass();
    auto pass =
        with_current_token([&] { return sync_commands(*client, config, cancel.report_token()); });
    // A rotation's save found a registration made meanwhile: `config` holds it now.
    if (!pass && pass.error().kind() == ErrorKind::Superseded) {
      if (auto followed = follow(StoredChange::registered_again); !followed)
        return forward_error(followed);
    }
    return pass;
  };
  auto save = [&]() -> Result<void> {
    auto saved = save_agent_config(config);
    if (!saved) return forward_error(saved);
    return follow(*saved);
  };

  auto identity = fetch_identity(*client);
  if (!identity) return forward_error(identity);
  apply_me_response(config, std::move(*identity));
  if (auto saved = save(); !saved) return saved;

  if (once) {
    if (auto sent = heartbeat("once"); !sent) return sent;
    auto pass = command_pass();
    if (!pass) {
      save_rotated_token_after_failure(config);
      return forward_error(pass);
    }
    return save();
  }

  // Both periods are fixed here; settings that later replies bring apply at the next start.
  const std::uint64_t heartbeat_period =
      loop_period_seconds(config.runtime.heartbeat_interval_seconds);
  const std::uint64_t command_period =
      loop_period_seconds(config.runtime.analysis_poll_interval_seconds);
  log::info(log::kRuntime, "Movarin agent running for device {} in organization {}",
            config.device_name, config.organization_name);
  LoopWork work{
      .heartbeat = [&] { return heartbeat("service-loop"); },
      .command_pass = command_pass,
      .save = save,
  };
  return run_loop(work, heartbeat_period, command_period, shutdown, clock, uniform_branch_picker());
}

Result<void> run_service_agent(StopChannel::Receiver receiver, DeferredCancel cancel) {
  ServiceShutdown shutdown(std::move(receiver));
  auto config = load_agent_config();
  while (!config) {
    // Not enrolled yet: try again every 15 seconds, silently, until a stop arrives.
    if (shutdown.wait_until(std::chrono::steady_clock::now() + kRegistrationRetry)) return {};
    config = load_agent_config();
  }
  const std::stop_token stopped = cancel.token();
  auto result = run_agent(*config, false, shutdown, system_loop_clock(), std::move(cancel));
  (void)save_agent_config(*config);  // a failure of this last save is ignored
  // A stop cancels whatever request is running, the identity refresh at the start included:
  // what fails by it was asked to end, and the service must not report that as a failure.
  if (!result && stopped.stop_requested()) return {};
  return result;
}

}  // namespace movarin
