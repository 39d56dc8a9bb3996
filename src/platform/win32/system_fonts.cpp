// System fonts on Windows. DirectWrite's system font fallback names the font that Windows
// itself draws a character with, in the user's language (Windows 8.1 and later); where it
// names none (older systems, or Wine, whose fallback knows only the fonts that Windows ships
// by name), the fonts installed on the machine are searched as the registry lists them, for
// the machine and for the user, whatever their files are called. Files are read only as far
// as a character needs, and of each only its headers and character map, once per process.
#include <windows.h>

#include "platform/system_fonts.h"

#include <dwrite_2.h>

// The folder id is defined here rather than taken from the uuid library (see paths.cpp).
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logging.h"
#include "platform/font_file.h"
#include "platform/win32/installed_fonts.h"

namespace movarin::platform {

namespace {

// Among the installed fonts, those that cover the most scripts come first (Segoe UI for
// Latin, Greek, Cyrillic, Arabic and Hebrew, then the Chinese, Japanese, Korean and Indic
// faces and the symbol fonts), as the system's fallback would take them; every other
// installed font follows in the registry's order.
constexpr std::array<std::wstring_view, 10> kPreferred{
    L"segoeui.ttf", L"msyh.ttc",    L"yugothr.ttc",  L"yugothm.ttc",  L"malgun.ttf",
    L"nirmala.ttf", L"nirmala.ttc", L"seguisym.ttf", L"seguiemj.ttf", L"arial.ttf"};

constexpr wchar_t kFontsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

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

std::wstring expanded(const std::wstring& text) {
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0 || size > 32768) return text;
  std::wstring out(size, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
  if (written == 0 || written > size) return text;
  out.resize(written - 1);
  return out;
}

// The font files that one registry key lists, in its order. A value's data is a file name
// in the fonts folder or a full path (fonts installed for one user, or kept elsewhere).
void add_listed_fonts(HKEY root, const std::filesystem::path& folder,
                      std::vector<std::filesystem::path>& files) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kFontsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // A path is at most 32767 characters; a longer value is no font's.
  constexpr DWORD kMaxChars = 32768;
  std::wstring name(kMaxChars, L'\0');
  std::wstring data(kMaxChars, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD name_chars = kMaxChars;
    DWORD data_bytes = (kMaxChars - 1) * sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key, index, name.data(), &name_chars, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &data_bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    std::wstring value(data.data(), data_bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    if (value.empty()) continue;
    if (type == REG_EXPAND_SZ) value = expanded(value);
    std::filesystem::path file(value);
    const std::wstring extension = lower(file.extension().wstring());
    // Bitmap (.fon) and vector fonts have no outlines to draw.
    if (extension != L".ttf" && extension != L".ttc" && extension != L".otf") continue;
    if (!file.has_root_path()) {
      if (folder.empty()) continue;
      file = folder / file;
    }
    files.push_back(std::move(file));
  }
  RegCloseKey(key);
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

// One reference to a COM object, released when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (object_ != nullptr) object_->Release();
  }
  T** put() { return &object_; }
  void** put_void() { return reinterpret_cast<void**>(&object_); }
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// The text that the fallback maps: one character, in the user's language, so that the Han
// characters that Chinese, Japanese and Korean share come from the font of the user's own.
// COM objects end through Release, never through a pointer to the interface, which has no
// virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class OneCharacter final : public IDWriteTextAnalysisSource {
 public:
  OneCharacter(char32_t code_point, const wchar_t* locale) : locale_(locale) {
    if (code_point >= 0x10000) {
      const char32_t rest = code_point - 0x10000;
      text_[0] = static_cast<wchar_t>(0xD800 + (rest >> 10));
      text_[1] = static_cast<wchar_t>(0xDC00 + (rest & 0x3FF));
      length_ = 2;
    } else {
      text_[0] = static_cast<wchar_t>(code_point);
      length_ = 1;
    }
  }
  UINT32 length() const { return length_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(IDWriteTextAnalysisSource)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the caller's stack for the one call that uses it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE GetTextAtPosition(UINT32 position, const WCHAR** text,
                                              UINT32* length) override {
    *text = position < length_ ? text_ + position : nullptr;
    *length = position < length_ ? length_ - position : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTextBeforePosition(UINT32 position, const WCHAR** text,
                                                  UINT32* length) override {
    *text = position > 0 && position <= length_ ? text_ : nullptr;
    *length = position > 0 && position <= length_ ? position : 0;
    return S_OK;
  }
  DWRITE_READING_DIRECTION STDMETHODCALLTYPE GetParagraphReadingDirection() override {
    return DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleName(UINT32, UINT32* length, const WCHAR** name) override {
    *name = locale_;
    *length = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNumberSubstitution(UINT32, UINT32* length,
                                                  IDWriteNumberSubstitution** out) override {
    *out = nullptr;
    *length = length_;
    return S_OK;
  }

 private:
  wchar_t text_[2] = {};
  UINT32 length_ = 0;
  const wchar_t* locale_;
};
#pragma GCC diagnostic pop

// DirectWrite's system font fallback, loaded with its DLL on the first character asked
// (only a window asks); absent where the system has none.
class SystemFallback {
 public:
  SystemFallback() {
    GetUserDefaultLocaleName(locale_, LOCALE_NAME_MAX_LENGTH);
    HMODULE dwrite = LoadLibraryExW(L"dwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dwrite == nullptr) return;
    using Create = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(dwrite, "DWriteCreateFactory")));
    if (create == nullptr) return;
    if (FAILED(create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory2),
                      reinterpret_cast<IUnknown**>(factory_.put())))) {
      return;
    }
    if (FAILED(factory_->GetSystemFontFallback(fallback_.put()))) return;
  }

  // The file and face of the font the system falls back to for `code_point`, if it names one
  // that is a local file.
  std::optional<SystemFont> map(char32_t code_point) const {
    if (!fallback_) return std::nullopt;
    OneCharacter text(code_point, locale_);
    UINT32 mapped = 0;
    Com<IDWriteFont> font;
    FLOAT scale = 1.0f;
    if (FAILED(fallback_->MapCharacters(&text, 0, text.length(), nullptr, nullptr,
                                        DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                        DWRITE_FONT_STRETCH_NORMAL, &mapped, font.put(), &scale)) ||
        !font) {
      return std::nullopt;
    }
    Com<IDWriteFontFace> face;
    if (FAILED(font->CreateFontFace(face.put()))) return std::nullopt;
    UINT32 count = 0;
    if (FAILED(face->GetFiles(&count, nullptr)) || count != 1) return std::nullopt;
    Com<IDWriteFontFile> file;
    if (FAILED(face->GetFiles(&count, file.put())) || !file) return std::nullopt;
    const void* key = nullptr;
    UINT32 key_size = 0;
    Com<IDWriteFontFileLoader> loader;
    Com<IDWriteLocalFontFileLoader> local;
    if (FAILED(file->GetReferenceKey(&key, &key_size)) || FAILED(file->GetLoader(loader.put())) ||
        FAILED(loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader), local.put_void()))) {
      return std::nullopt;  // a font that is not a file of this machine
    }
    UINT32 length = 0;
    if (FAILED(local->GetFilePathLengthFromKey(key, key_size, &length)) || length >= 32768) {
      return std::nullopt;
    }
    std::wstring path(length + 1, L'\0');
    if (FAILED(local->GetFilePathFromKey(key, key_size, path.data(), length + 1))) {
      return std::nullopt;
    }
    path.resize(length);
    return SystemFont{std::filesystem::path(path), static_cast<int>(face->GetIndex())};
  }

 private:
  wchar_t locale_[LOCALE_NAME_MAX_LENGTH] = {};
  Com<IDWriteFactory2> factory_;
  Com<IDWriteFontFallback> fallback_;
};

struct Face {
  SystemFont font;
  FaceCoverage coverage;
};

struct Fonts {
  SystemFallback fallback;
  std::vector<std::filesystem::path> files = win32::installed_font_files();
  std::size_t files_read = 0;
  std::vector<Face> faces;
  // The faces of every file read so far, by path as the system spells it.
  std::map<std::wstring, std::vector<FaceCoverage>> read;
  std::unordered_map<char32_t, std::optional<SystemFont>> found;
};

// Whether the face the system chose has a glyph that the rasteriser can draw: it may be a
// colour or bitmap font, or one whose character map lacks the character.
bool drawable(Fonts& state, const SystemFont& font, char32_t code_point) {
  auto [entry, added] = state.read.try_emplace(lower(font.path.wstring()));
  if (added) entry->second = coverage_of(font.path);
  return std::ranges::any_of(entry->second, [&](const FaceCoverage& face) {
    return face.face_index == font.face_index && face.has(code_point);
  });
}

std::optional<SystemFont> search(Fonts& state, char32_t code_point) {
  if (auto chosen = state.fallback.map(code_point)) {
    if (drawable(state, *chosen, code_point)) return chosen;
  }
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

std::vector<std::filesystem::path> win32::installed_font_files() {
  const std::filesystem::path folder = fonts_folder();
  if (folder.empty()) log::warn(log::kDesktop, "The system's fonts folder is not known.");
  std::vector<std::filesystem::path> listed;
  add_listed_fonts(HKEY_LOCAL_MACHINE, folder, listed);
  add_listed_fonts(HKEY_CURRENT_USER, folder, listed);
  // One file can hold several faces, each listed under its own name.
  std::vector<std::filesystem::path> files;
  std::set<std::wstring> seen;
  for (auto& file : listed) {
    if (seen.insert(lower(file.wstring())).second) files.push_back(std::move(file));
  }
  const auto rank = [](const std::filesystem::path& file) {
    const auto found = std::ranges::find(kPreferred, lower(file.filename().wstring()));
    return static_cast<std::size_t>(found - kPreferred.begin());
  };
  std::ranges::stable_sort(files, {}, rank);
  return files;
}

std::optional<SystemFont> find_system_font(char32_t code_point) {
  static Fonts state;
  if (auto known = state.found.find(code_point); known != state.found.end()) return known->second;
  auto answer = search(state, code_point);
  state.found.emplace(code_point, answer);
  return answer;
}

}  // namespace movarin::platform
