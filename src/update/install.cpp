// Update installation.
#include "update/install.h"

#include <fmt/format.h>

#include "client/api_client.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "update/status.h"

namespace movarin {
namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Length of the UTF-8 sequence at the front of `text`: 1 for ASCII and for a byte that
// starts no well-formed sequence, so that every character maps to exactly one '_'.
std::size_t character_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xf0)
    length = 4;
  else if (lead >= 0xe0)
    length = 3;
  else if (lead >= 0xc0)
    length = 2;
  if (length > 1 && length <= text.size() && is_valid_utf8(text.substr(0, length))) return length;
  return 1;
}

Result<std::string> download_installer(const std::string& url, std::stop_token stop) {
  auto session = platform::create_http_session(std::string(kUpdaterUserAgent));
  if (!session) {
    return std::unexpected(
        std::move(session.error()).with_context("Unable to construct installer download client."));
  }
  // No device token: the installer address may lie outside the Movarin server.
  auto response = (*session)->send({.method = "GET", .url = url}, std::move(stop));
  if (!response) {
    return std::unexpected(
        std::move(response.error())
            .with_context(fmt::format("Unable to download Movarin installer from {}", url)));
  }
  if (response->status >= 400 && response->status <= 599) {
    return std::unexpected(
        AgentError(fmt::format("HTTP status {} {} for {}", response->status,
                               reason_phrase(response->status), url))
            .with_context(fmt::format("Movarin installer download failed for {}", url)));
  }
  if (response->body_error) {
    return std::unexpected(AgentError(*response->body_error)
                               .with_context("Unable to read downloaded Movarin installer bytes."));
  }
  return std::move(response->body);
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char c = text.front();
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    out += safe ? c : '_';
    text.remove_prefix(safe ? 1 : character_length(text));
  }
  return out;
}

std::vector<std::string> installer_arguments(bool silent) {
  if (!silent) return {};
  return {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL", "/SP-"};
}

namespace {

// The installer folder is the agent's own: anyone who could write into it could swap the
// installer between its check and its start.
Result<platform::OwnFolder> open_installer_folder() {
  const std::filesystem::path base = platform::temp_dir();
  const std::filesystem::path folder = base / "Movarin" / "updates";
  auto opened = platform::OwnFolder::open(base, {"Movarin", "updates"});
  if (!opened) {
    const std::string message =
        opened.error().refused
            ? fmt::format("Unable to use installer folder {}", display_path(folder))
            : fmt::format("Unable to create {}", display_path(folder));
    return std::unexpected(std::move(opened.error().error).with_context(message));
  }
  return std::move(*opened);
}

std::string installer_file_name(std::string_view version) {
  return "MovarinSetup-" + sanitize_file_name(version) + ".exe";
}

// The digest of what the held file holds, read through the very handle that the installer is
// started from: what starts is always what was checked.
Result<std::string> held_digest(const platform::HeldFile& file) {
  auto bytes = file.read_all();
  if (!bytes) return forward_error(bytes);
  return platform::sha256_hex(*bytes);
}

std::unexpected<AgentError> checksum_mismatch(const AgentUpdateRelease& release,
                                              std::string_view received) {
  return fail(fmt::format("Installer checksum mismatch. Expected {}, received {}.",
                          release.installer_sha256, received));
}

std::string unable_to_launch(const std::filesystem::path& path) {
  return fmt::format("Unable to launch installer {}", display_path(path));
}

}  // namespace

Result<std::filesystem::path> prepare_installer_path(std::string_view version) {
  auto folder = open_installer_folder();
  if (!folder) return forward_error(folder);
  return folder->path() / path_from_utf8(installer_file_name(version));
}

Result<void> launch_installer(const std::filesystem::path& path, bool silent) {
  return with_context(platform::launch_detached(path, installer_arguments(silent)),
                      unable_to_launch(path));
}

Result<UpdateLaunch> install_update(const StoredAgentConfig& config, bool silent,
                                    std::stop_token stop) {
  auto status = check_for_update(config, stop);
  if (!status) return forward_error(status);
  if (!status->latest)
    return fail("Movarin does not have a Windows installer release configured yet.");
  if (!status->update_available && !status->mandatory)
    return fail("This device is already on the latest Movarin release.");
  const AgentUpdateRelease& release = *status->latest;

  auto folder = open_installer_folder();
  if (!folder) return forward_error(folder);
  const std::string name = installer_file_name(release.version);
  const std::filesystem::path path = folder->path() / path_from_utf8(name);
  // The server may send the digest in capitals; anything else about it (spaces, line feeds)
  // still makes it differ.
  const std::string expected = ascii_lower(release.installer_sha256);

  // Something that is there but cannot be read (a folder, a link, no permission) is an
  // error, not a reason to download over it.
  const std::string unable_to_read =
      fmt::format("Unable to read cached installer {}", display_path(path));
  auto cached = with_context(folder->open_file(name), unable_to_read);
  if (!cached) return forward_error(cached);
  std::optional<platform::HeldFile> installer;
  if (*cached) {
    auto digest = with_context(held_digest(**cached), unable_to_read);
    if (!digest) return forward_error(digest);
    if (*digest == expected) installer = std::move(*cached);
  }

  if (!installer) {
    auto bytes = download_installer(release.installer_url, stop);
    if (!bytes) return forward_error(bytes);
    // Nothing reaches the disk before the digest is proven, so a tampered download can never
    // be started, and an older cached file stays as it was.
    const std::string received = platform::sha256_hex(*bytes);
    if (received != expected) return checksum_mismatch(release, received);
    const std::string unable_to_write =
        fmt::format("Unable to write installer {}", display_path(path));
    // The stale file goes first: the new one is created afresh, never written through
    // whatever lies at its name.
    if (*cached) {
      cached->reset();
      auto removed = with_context(folder->remove_file(name), unable_to_write);
      if (!removed) return forward_error(removed);
    }
    auto created = with_context(folder->create_file(name, *bytes), unable_to_write);
    if (!created) return forward_error(created);
    bytes->clear();
    bytes->shrink_to_fit();
    // The digest again, over the bytes as they lie on disk.
    auto written = with_context(held_digest(*created), unable_to_write);
    if (!written) return forward_error(written);
    if (*written != expected) {
      { platform::HeldFile closed = std::move(*created); }  // Windows removes no open file
      (void)folder->remove_file(name);
      return checksum_mismatch(release, *written);
    }
    installer = std::move(*created);
  }

  auto launched = with_context(platform::launch_detached(*installer, installer_arguments(silent)),
                               unable_to_launch(path));
  if (!launched) return forward_error(launched);
  return UpdateLaunch{.from_version = status->current_version.value_or(config.version),
                      .target_version = release.version,
                      .installer_url = release.installer_url,
                      .installer_path = path,
                      .mandatory = status->mandatory};
}

}  // namespace movarin
