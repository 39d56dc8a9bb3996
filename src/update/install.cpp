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
std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char c = text.front();
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    out += safe ? c : '_';
    // Each byte of an ill-formed sequence is a '_' of its own, as names from earlier builds
    // were made.
    const CodePoint code = decode_code_point(text, 0);
    text.remove_prefix(code.valid ? code.end : 1);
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
        opened.error().not_ours
            ? fmt::format("Unable to use installer folder {}", display_path(folder))
            : fmt::format("Unable to create {}", display_path(folder));
    return std::unexpected(std::move(opened.error().error).with_context(message));
  }
  return std::move(*opened);
}

std::string installer_file_name(std::string_view version) {
  return "MovarinSetup-" + sanitize_file_name(version) + ".exe";
}

std::unexpected<AgentError> checksum_mismatch(const AgentUpdateRelease& release,
                                              std::string_view received) {
  return fail(fmt::format("Installer checksum mismatch. Expected {}, received {}.",
                          release.installer_sha256, received));
}

std::string unable_to_launch(const std::filesystem::path& path) {
  return fmt::format("Unable to launch installer {}", display_path(path));
}

// Where a download lies until its digest is proven: an older cached installer stays as it
// was until then. No installer name ends so.
std::string partial_file_name(std::string_view name) {
  return std::string(name) + ".partial";
}

// A download written to a new file in the folder as it arrives, its digest taken on the way.
struct Download {
  std::optional<platform::NewFile> file;
  platform::Sha256 digest;
  std::optional<AgentError> write_error;
};

// Streams the installer to the partial file. Nothing is created before the server has
// answered with a body to keep.
Result<void> download_installer(const std::string& url, std::stop_token stop,
                                const platform::OwnFolder& folder, std::string_view partial,
                                const std::string& unable_to_write, Download& download) {
  auto session = platform::create_http_session(std::string(kUpdaterUserAgent));
  if (!session) {
    return std::unexpected(
        std::move(session.error()).with_context("Unable to construct installer download client."));
  }
  const auto keep = [&](std::string_view bytes) {
    if (!download.file) {
      // What an interrupted download left there is nobody's now and goes; anything else that
      // stands at the name is neither written through nor removed, and the file is made
      // beside it.
      auto started = folder.start_file(partial);
      if (!started) {
        download.write_error = std::move(started.error());
        return false;
      }
      download.file.emplace(std::move(*started));
    }
    if (auto written = download.file->write(bytes); !written) {
      download.write_error = std::move(written.error());
      return false;
    }
    download.digest.update(bytes);
    return true;
  };
  // No device token: the installer address may lie outside the Movarin server.
  platform::HttpRequest request{.method = "GET", .url = url};
  request.body_limit = kInstallerLimit;
  request.on_body = keep;
  auto response = (*session)->send(std::move(request), std::move(stop));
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
  if (download.write_error) {
    return std::unexpected(std::move(*download.write_error).with_context(unable_to_write));
  }
  if (response->body_error) {
    return std::unexpected(AgentError(*response->body_error)
                               .with_context("Unable to read downloaded Movarin installer bytes."));
  }
  // Any other status that is no success (a redirect without a Location) is taken as the
  // installer too; its body was kept rather than handed on.
  if ((!download.file || !response->body.empty()) && !keep(response->body)) {
    return std::unexpected(std::move(*download.write_error).with_context(unable_to_write));
  }
  return {};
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
    auto digest = with_context(platform::sha256_hex(**cached), unable_to_read);
    if (!digest) return forward_error(digest);
    if (*digest == expected) installer = std::move(*cached);
  }

  if (!installer) {
    const std::string unable_to_write =
        fmt::format("Unable to write installer {}", display_path(path));
    const std::string partial = partial_file_name(name);
    Download download;
    if (auto downloaded = download_installer(release.installer_url, stop, *folder, partial,
                                             unable_to_write, download);
        !downloaded) {
      return forward_error(downloaded);
    }
    // Nothing takes the installer's name before the digest is proven, so a tampered download
    // can never be started, and an older cached file stays as it was; the partial file goes
    // with `download`.
    const std::string received = download.digest.finish_hex();
    if (received != expected) return checksum_mismatch(release, received);
    // The stale file is let go first: Windows replaces no file that is held open.
    cached->reset();
    auto placed =
        with_context(folder->finish_file(std::move(*download.file), name), unable_to_write);
    if (!placed) return forward_error(placed);
    // The digest again, over the bytes as they lie on disk, read through the handle that the
    // installer starts from.
    auto written = with_context(platform::sha256_hex(*placed), unable_to_write);
    if (!written) return forward_error(written);
    if (*written != expected) {
      {
        platform::HeldFile closed = std::move(*placed);
      }  // Windows removes no open file
      (void)folder->remove_file(name);
      return checksum_mismatch(release, *written);
    }
    installer = std::move(*placed);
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
