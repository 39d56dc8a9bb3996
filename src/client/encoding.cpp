// Query, path and multipart encoding.
#include "client/encoding.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <random>

namespace movarin {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string percent(unsigned char c) {
  return fmt::format("%{:02X}", c);
}

// Token characters of RFC 7230, the grammar of media type names.
bool is_token_char(char c) {
  return is_ascii_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Part names and file names go into quoted strings of the part headers; quotation marks and
// line breaks are percent-encoded there, as browsers do.
std::string header_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\r' || c == '\n') {
      out += percent(static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_alnum(c) || c == '.' || c == '-' || c == '_' || c == '*') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += percent(static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string form_encode_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(key) + "=" + form_encode(value);
  }
  return out;
}

std::string encode_path_segment(std::string_view id) {
  if (id == "." || id == "..") return id == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (char c : id) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += percent(static_cast<unsigned char>(c));
    }
  }
  return out;
}

MultipartBody encode_multipart(std::vector<FormPart> parts) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string boundary = fmt::format("{:016x}{:016x}", random(), random());
  // Each part's head, written ahead so that the body's exact size is known: the body is then
  // one allocation, and a screenshot of megabytes is copied into it once and released at
  // once, so that an upload never holds more than the image and the body.
  std::vector<std::string> heads;
  heads.reserve(parts.size());
  std::size_t size = 0;
  for (const FormPart& part : parts) {
    std::string head = "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=" + header_quoted(part.name);
    if (part.filename) head += "; filename=" + header_quoted(*part.filename);
    head += "\r\n";
    if (part.content_type) head += "Content-Type: " + *part.content_type + "\r\n";
    head += "\r\n";
    size += head.size() + part.value.size() + 2;
    heads.push_back(std::move(head));
  }
  const std::string tail = "--" + boundary + "--\r\n";
  size += tail.size();

  MultipartBody body;
  body.content_type = "multipart/form-data; boundary=" + boundary;

  // The body is written once, in one buffer of exactly its size: a fresh one, or the buffer of
  // a value that has room for all of it (a screenshot encoded with room to spare), which moves
  // up past what comes before it so that the image is never copied. Of several such values,
  // the largest saves the most copying.
  std::optional<std::size_t> kept;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].value.capacity() >= size &&
        (!kept || parts[i].value.size() > parts[*kept].value.size())) {
      kept = i;
    }
  }
  std::size_t kept_at = 0;  // where the kept value lies in the body
  std::size_t kept_size = 0;
  if (kept) {
    kept_at = heads[*kept].size();
    for (std::size_t i = 0; i < *kept; ++i) kept_at += heads[i].size() + parts[i].value.size() + 2;
    body.bytes = std::move(parts[*kept].value);
    kept_size = body.bytes.size();
  }
  body.bytes.resize_and_overwrite(size, [&](char* out, std::size_t n) {
    if (kept) std::memmove(out + kept_at, out, kept_size);
    char* at = out;
    const auto put = [&](std::string_view text) {
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
      put(heads[i]);
      if (i == kept) {
        at += kept_size;
      } else {
        put(parts[i].value);
        std::string().swap(parts[i].value);
      }
      put("\r\n");
    }
    put(tail);
    return n;
  });
  return body;
}

bool is_media_type(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  std::string_view type = text.substr(0, slash);
  std::string_view rest = text.substr(slash + 1);
  const std::size_t semicolon = rest.find(';');
  std::string_view subtype = rest.substr(0, semicolon);
  while (!subtype.empty() && subtype.back() == ' ') subtype.remove_suffix(1);
  auto all_token = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), is_token_char);
  };
  return all_token(type) && all_token(subtype);
}

}  // namespace movarin
