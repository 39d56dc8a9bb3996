// The installed fonts as the registry lists them, found whatever their files are called.
#include <windows.h>

#include "platform/system_fonts.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#include "platform/env.h"
#include "platform/font_file.h"
#include "platform/win32/installed_fonts.h"
#include "support/test_fonts.h"

namespace movarin::platform {
namespace {

// Windows file names ignore case, and registry values may spell a file in capitals.
std::wstring lower(std::wstring text) {
  std::ranges::transform(text, text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// A file listed twice, even in different cases, counts 2, so a count of 1 means it was listed
// exactly once.
std::size_t count_of(const std::vector<std::filesystem::path>& files,
                     const std::filesystem::path& file) {
  return static_cast<std::size_t>(std::ranges::count_if(
      files, [&](const auto& listed) { return lower(listed.wstring()) == lower(file.wstring()); }));
}

// Writes one REG_SZ value under the Fonts key of the given root, creating the key if it is
// missing.
bool set_value(HKEY root, const wchar_t* name, const std::wstring& data) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status =
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

TEST(InstalledFonts, TheRegistryListsTheMachinesAndTheAccountsFontsEachOnce) {
  ASSERT_TRUE(testing::install_test_fonts());
  // A second name for a face of the same collection, and fonts that have no outlines.
  ASSERT_TRUE(set_value(HKEY_LOCAL_MACHINE, L"Movarin Test Hanzi Second Face (TrueType)",
                        L"MVTEST-HANZI.TTC"));
  // A .fon file has no outlines, so it must not be listed.
  ASSERT_TRUE(set_value(HKEY_LOCAL_MACHINE, L"Movarin Test Bitmap", L"mvtest-bitmap.fon"));
  const std::filesystem::path windows = *env_var("WINDIR");
  const std::filesystem::path user_fonts =
      std::filesystem::path(*env_var("LOCALAPPDATA")) / "Microsoft" / "Windows" / "Fonts";

  const auto files = win32::installed_font_files();
  for (std::size_t i = 0; i < testing::kTestFonts.size(); ++i) {
    const auto& font = testing::kTestFonts[i];
    // The one per-user test font sits under the account's local application data; the others sit
    // under the Windows folder's Fonts.
    const std::filesystem::path expected =
        (i == testing::kPerUserTestFont ? user_fonts : windows / "Fonts") / font.installed;
    EXPECT_EQ(count_of(files, expected), 1u) << expected;
  }
  EXPECT_EQ(count_of(files, windows / "Fonts" / "mvtest-bitmap.fon"), 0u);
}

// Each script comes from an installed font that has the character, whatever its name.
TEST(InstalledFonts, EachScriptFindsAFontThatHasIt) {
  ASSERT_TRUE(testing::install_test_fonts());
  for (const char32_t c : {U'中', U'あ', U'한', U'ا', U'ש', U'✅', U'☕'}) {
    // The result names a font file and the face within it that is expected to cover the character.
    const auto found = find_system_font(c);
    ASSERT_TRUE(found) << "U+" << std::hex << static_cast<unsigned>(c);
    HANDLE file = CreateFileW(found->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << found->path;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // The whole file is read, so collections with several faces can be parsed.
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    const auto faces = read_font_coverage(bytes);
    // The named face itself must cover the character, not merely some face of the file.
    EXPECT_TRUE(std::ranges::any_of(faces, [&](const FaceCoverage& face) {
      return face.face_index == found->face_index && face.has(c);
    })) << found->path;
  }
  // U+0378 is unassigned, so no installed font may claim it.
  EXPECT_FALSE(find_system_font(0x0378));  // unassigned
}

}  // namespace
}  // namespace movarin::platform
