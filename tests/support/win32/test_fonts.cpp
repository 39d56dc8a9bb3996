// Under Wine the test host's files are on drive Z:; the test fonts are copied from there and
// registered as an installer does it: a machine font into the fonts folder, listed by its
// file name in the machine's list, a font for the account alone into the account's own
// fonts folder, listed by its full path in the account's list. Test processes that share the
// prefix run side by side: each copies under a name of its own and renames the copy into
// place, so that none reads another's half-copied file or fails on it.
#include <windows.h>

#include "support/test_fonts.h"

#include <filesystem>
#include <random>
#include <string>

#include "platform/env.h"

namespace movarin::testing {
namespace {

bool copy_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  if (std::filesystem::exists(to, error)) return true;
  std::filesystem::create_directories(to.parent_path(), error);
  std::filesystem::path part = to;
  part += ".part-" + std::to_string(std::random_device{}());
  std::filesystem::copy_file(from, part, error);
  if (!error) std::filesystem::rename(part, to, error);
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  // Another process may have put its copy in place first.
  return std::filesystem::exists(to, ignored);
}

bool register_font(HKEY root, std::string_view name, const std::wstring& data) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring value(name.begin(), name.end());
  const LSTATUS status =
      RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace

bool install_test_fonts() {
  const auto windows = platform::env_var("WINDIR");
  const auto local = platform::env_var("LOCALAPPDATA");
  if (!windows || !local) return false;
  const std::filesystem::path machine_fonts = std::filesystem::path(*windows) / "Fonts";
  const std::filesystem::path user_fonts =
      std::filesystem::path(*local) / "Microsoft" / "Windows" / "Fonts";
  for (std::size_t i = 0; i < kTestFonts.size(); ++i) {
    const TestFont& font = kTestFonts[i];
    const bool per_user = i == kPerUserTestFont;
    const std::filesystem::path to = (per_user ? user_fonts : machine_fonts) / font.installed;
    if (!copy_into_place(std::filesystem::path("Z:" + std::string(font.file)), to)) return false;
    const std::wstring data = per_user ? to.wstring() : to.filename().wstring();
    if (!register_font(per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, font.registered, data)) {
      return false;
    }
  }
  return true;
}

}  // namespace movarin::testing
