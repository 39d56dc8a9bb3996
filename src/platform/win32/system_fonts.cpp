// System fonts from the Windows fonts folder. The fonts that cover most scripts come first
// (Segoe UI for Latin, Greek, Cyrillic, Arabic and Hebrew, then the Chinese, Japanese, Korean
// and Indic faces and the symbol fonts), then every other font file of the folder by name.
// Files are read in that order only as far as a character needs, and of each only its
// headers and character map, once per process.
#include <windows.h>

#include "platform/system_fonts.h"

// The folder id is defined here rather than taken from the uuid library (see paths.cpp).
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logging.h"
#include "platform/font_file.h"

namespace movarin::platform {

namespace {

constexpr std::array<std::wstring_view, 10> kPreferred{
    L"segoeui.ttf", L"msyh.ttc",    L"yugothr.ttc",  L"yugothm.ttc",  L"malgun.ttf",
    L"nirmala.ttf", L"nirmala.ttc", L"seguisym.ttf", L"seguiemj.ttf", L"arial.ttf"};

std::wstring lower(std::wstring text) {
  std::ranges::transform(text, text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

std::filesystem::path fonts_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder);
  std::filesystem::path path;
  if (SUCCEEDED(result)) path = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return path;
}

// The font files of the folder, in the order they are searched.
std::vector<std::filesystem::path> font_files() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = fonts_folder();
  if (folder.empty()) {
    log::warn(log::kDesktop, "The system's fonts folder is not known.");
    return files;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::wstring extension = lower(it->path().extension().wstring());
    if (extension == L".ttf" || extension == L".ttc" || extension == L".otf") {
      files.push_back(it->path());
    }
  }
  const auto rank = [](const std::filesystem::path& file) {
    const auto found = std::ranges::find(kPreferred, lower(file.filename().wstring()));
    return static_cast<std::size_t>(found - kPreferred.begin());
  };
  std::ranges::sort(files, [&](const auto& a, const auto& b) {
    const std::size_t ra = rank(a);
    const std::size_t rb = rank(b);
    if (ra != rb) return ra < rb;
    return lower(a.filename().wstring()) < lower(b.filename().wstring());
  });
  return files;
}

// The faces of one file, each read through positioned reads of an open handle.
std::vector<FaceCoverage> coverage_of(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER file_size{};
  if (!GetFileSizeEx(handle, &file_size)) {
    CloseHandle(handle);
    return {};
  }
  auto faces = read_font_coverage(
      [handle](std::uint64_t offset, std::size_t size) {
        std::string bytes(size, '\0');
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (size > MAXDWORD ||
            !ReadFile(handle, bytes.data(), static_cast<DWORD>(size), &read, &at)) {
          return std::string();
        }
        bytes.resize(read);
        return bytes;
      },
      static_cast<std::uint64_t>(file_size.QuadPart));
  CloseHandle(handle);
  return faces;
}

struct Face {
  SystemFont font;
  FaceCoverage coverage;
};

struct Fonts {
  bool listed = false;
  std::vector<std::filesystem::path> files;
  std::size_t files_read = 0;
  std::vector<Face> faces;
  std::unordered_map<char32_t, std::optional<SystemFont>> found;
};

std::optional<SystemFont> search(Fonts& state, char32_t code_point) {
  for (const Face& face : state.faces) {
    if (face.coverage.has(code_point)) return face.font;
  }
  while (state.files_read < state.files.size()) {
    const std::filesystem::path& file = state.files[state.files_read++];
    const std::size_t first_new = state.faces.size();
    for (auto& coverage : coverage_of(file)) {
      const int index = coverage.face_index;
      state.faces.push_back({{file, index}, std::move(coverage)});
    }
    for (std::size_t i = first_new; i < state.faces.size(); ++i) {
      if (state.faces[i].coverage.has(code_point)) return state.faces[i].font;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SystemFont> find_system_font(char32_t code_point) {
  static Fonts state;
  if (!state.listed) {
    state.files = font_files();
    state.listed = true;
  }
  if (auto known = state.found.find(code_point); known != state.found.end()) return known->second;
  auto answer = search(state, code_point);
  state.found.emplace(code_point, answer);
  return answer;
}

}  // namespace movarin::platform
