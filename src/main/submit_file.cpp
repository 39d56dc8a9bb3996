// submit-file.
#include "main/submit_file.h"

#include <thread>

#include "core/logging.h"
#include "core/text.h"
#include "main/console.h"
#include "platform/files.h"

namespace movarin {

std::chrono::seconds analysis_poll_interval(const RuntimeConfig& runtime) {
  // A floor of two seconds: a stored interval of 0 or 1 polls every 2 s, while 30 stays 30 s.
  return std::chrono::seconds(std::max<std::uint64_t>(runtime.analysis_poll_interval_seconds, 2));
}

Result<SubmitAnalysisResponse> upload_screenshot_file(const ApiClient& client,
                                                      const std::filesystem::path& image,
                                                      const std::string& prompt,
                                                      const std::optional<std::string>& title,
                                                      std::uint64_t limit) {
  // Only a plain file is read, and never more than the limit: a pipe or a device named as the
  // image would otherwise keep the command waiting or filling memory.
  auto bytes = with_context(platform::read_plain_file(image, limit),
                            fmt::format("Unable to read {}", quoted_path(image)));
  if (!bytes) return forward_error(bytes);
  // A path with no file name part, such as one ending in a separator, fails here, as does a name
  // that unicode_path_text turns down.
  const std::optional<std::string> file_name = unicode_path_text(image.filename());
  if (!file_name || file_name->empty()) {
    return fail("Image path does not contain a valid file name.");
  }
  // The MIME type is derived from the file name alone; a name it does not accept ends the upload
  // before any request.
  auto mime = screenshot_mime_type(*file_name);
  if (!mime) return forward_error(mime);
  return submit_analysis(client, {.bytes = std::move(*bytes),
                                  .file_name = *file_name,
                                  .mime_type = std::move(*mime),
                                  .prompt = prompt,
                                  .title = title});
}

Result<AnalysisEnvelope> submit_screenshot_file(const StoredAgentConfig& config,
                                                const std::filesystem::path& image,
                                                const std::string& prompt,
                                                const std::optional<std::string>& title) {
  auto client = build_api_client(config.server_url, &config.device_token);
  if (!client) return forward_error(client);
  // The size is checked before the file is read; when it cannot be learned the read below
  // reports the problem.
  std::error_code error;
  // The error_code overload does not throw; a missing or unreadable file leaves error set and
  // skips the check.
  const auto size = std::filesystem::file_size(image, error);
  // With a limit of 5000000 and a 6000000-byte file, the command fails here without reading a
  // byte.
  if (!error && size > config.runtime.max_screenshot_bytes) {
    return fail(fmt::format("Screenshot is {} bytes, above the configured limit of {} bytes.", size,
                            config.runtime.max_screenshot_bytes));
  }
  // The same limit bounds the read itself, so a file that grew after the size check is still
  // refused.
  auto reply =
      upload_screenshot_file(*client, image, prompt, title, config.runtime.max_screenshot_bytes);
  if (!reply) return forward_error(reply);
  log::info(log::kRuntime, "submitted analysis {} with initial status {}", reply->analysis_id,
            reply->status);
  // The caller gets the analysis record fetched by id, not the submit reply.
  return fetch_analysis(*client, reply->analysis_id);
}

Result<AnalysisEnvelope> wait_for_analysis(const StoredAgentConfig& config, const std::string& id) {
  auto client = build_api_client(config.server_url, &config.device_token);
  if (!client) return forward_error(client);
  const auto interval = analysis_poll_interval(config.runtime);
  // The first tick is due at once; a late tick is not made up, the next one comes a full
  // interval after it.
  auto due = std::chrono::steady_clock::now();
  while (true) {
    // With a 2 s interval and a fetch that took 3 s, the tick due at 2 s runs at once at 3 s and
    // the next is due at 5 s.
    const auto tick = std::max(due, std::chrono::steady_clock::now());
    std::this_thread::sleep_until(tick);
    due = tick + interval;
    auto envelope = fetch_analysis(*client, id);
    // The loop ends only on a fetch error or a terminal status; no count or deadline bounds it
    // here.
    if (!envelope) return envelope;
    if (is_terminal_status(envelope->status)) return envelope;
  }
}

Result<void> run_submit_file(const StoredAgentConfig& config, const cli::SubmitFile& options) {
  auto envelope = submit_screenshot_file(config, options.image, options.prompt, options.title);
  if (!envelope) return forward_error(envelope);
  print_line("Queued analysis {} with status {}.", envelope->id, envelope->status);
  // Without --wait the command ends after the queued line.
  if (!options.wait) return {};

  log::info(log::kAgent, "waiting for a terminal analysis result");
  auto final = wait_for_analysis(config, envelope->id);
  if (!final) return forward_error(final);
  print_line("Final status: {}", final->status);
  if (final->result_summary) print_line("Summary: {}", *final->result_summary);
  // The Markdown is framed by blank lines and keeps its own line breaks.
  if (final->result_markdown) print_block("\n" + *final->result_markdown + "\n");
  if (final->error_message) print_line("Error: {}", *final->error_message);
  return {};
}

}  // namespace movarin
