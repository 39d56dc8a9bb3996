// The submit-file command: upload an image file as an analysis and, with --wait, follow it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "client/analysis.h"
#include "main/cli.h"
#include "store/config.h"

namespace movarin {

Result<void> run_submit_file(const StoredAgentConfig& config, const cli::SubmitFile& options);

Result<AnalysisEnvelope> submit_screenshot_file(const StoredAgentConfig& config,
                                                const std::filesystem::path& image,
                                                const std::string& prompt,
                                                const std::optional<std::string>& title);

// Reads at most `limit` bytes of the image, which must be a plain file.
Result<SubmitAnalysisResponse> upload_screenshot_file(const ApiClient& client,
                                                      const std::filesystem::path& image,
                                                      const std::string& prompt,
                                                      const std::optional<std::string>& title,
                                                      std::uint64_t limit);

Result<AnalysisEnvelope> wait_for_analysis(const StoredAgentConfig& config, const std::string& id);

// The larger of analysisPollIntervalSeconds and 2 seconds.
std::chrono::seconds analysis_poll_interval(const RuntimeConfig& runtime);

}  // namespace movarin
