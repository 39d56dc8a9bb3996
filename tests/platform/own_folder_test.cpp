// The agent's own folder and the files held in it: links are never followed, another
// account's folder is refused, and what starts is the file that was held.
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/sha256.h"
#include "support/machine.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#ifndef _WIN32
#include <unistd.h>

#include <sys/stat.h>
#endif

namespace movarin::testing {
namespace {

namespace fs = std::filesystem;
using platform::OwnFolder;

// Links need a right that an ordinary Windows account may lack; the checks then say so.
bool try_link(const fs::path& target, const fs::path& link) {
  std::error_code error;
  if (fs::is_directory(target))
    fs::create_directory_symlink(target, link, error);
  else
    fs::create_symlink(target, link, error);
  return !error;
}

class OwnFolderTest : public ::testing::Test {
 protected:
  fs::path base() const { return temp_.path() / "tmp dir"; }
  fs::path folder() const { return base() / "Movarin" / "updates"; }

  OwnFolder open_folder() {
    auto opened = OwnFolder::open(base(), {"Movarin", "updates"});
    EXPECT_TRUE(opened) << opened.error().error.chain_text();
    return std::move(*opened);
  }

  // The refusal's reason, or "" when the folder was taken.
  std::string refusal() {
    auto opened = OwnFolder::open(base(), {"Movarin", "updates"});
    if (opened) return "";
    EXPECT_TRUE(opened.error().not_ours) << opened.error().error.chain_text();
    return opened.error().error.chain_text();
  }

  TempDir temp_;
};

TEST_F(OwnFolderTest, CreatesTheFoldersForThisAccountAlone) {
#ifndef _WIN32
  // One made beforehand with wider access is narrowed.
  fs::create_directories(base() / "Movarin");
  fs::permissions(base() / "Movarin", fs::perms::all);
#endif
  OwnFolder opened = open_folder();
  EXPECT_EQ(opened.path(), folder());
  EXPECT_TRUE(fs::is_directory(folder()));
  const std::optional<std::string> expected = own_folder_access();
  for (const fs::path& path : {folder().parent_path(), folder()}) {
    if (expected) {
      EXPECT_EQ(access_of(path), *expected) << path_text(path);
    }
  }
  // Opening again takes the same folders.
  EXPECT_TRUE(OwnFolder::open(base(), {"Movarin", "updates"}));
}

TEST_F(OwnFolderTest, RefusesAFolderThatIsALink) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const fs::path& link : {base() / "Movarin", folder()}) {
    SCOPED_TRACE(path_text(link));
    fs::remove_all(base());
    fs::create_directories(link.parent_path());
    if (!try_link(elsewhere, link)) GTEST_SKIP() << "no right to create links";
    EXPECT_EQ(refusal(), display_path(link) + " is a link, which is never followed.");
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(OwnFolderTest, RefusesAnotherAccountsFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the test account cannot give a folder away";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  for (const fs::path& path : {base() / "Movarin", folder()}) {
    SCOPED_TRACE(path_text(path));
    fs::remove_all(base());
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(refusal(), display_path(path) + " belongs to another account.");
    EXPECT_TRUE(fs::is_empty(path));
  }
#endif
}

TEST_F(OwnFolderTest, FilesAreCreatedOnceAndNeverThroughALink) {
  OwnFolder opened = open_folder();
  auto absent = opened.open_file("setup.exe");
  ASSERT_TRUE(absent) << absent.error().chain_text();
  EXPECT_FALSE(*absent);

  auto created = opened.create_file("setup.exe", "first");
  ASSERT_TRUE(created) << created.error().chain_text();
  EXPECT_EQ(created->path(), folder() / "setup.exe");
  EXPECT_EQ(created->read_all(), "first");
  // Exclusive: a second creation fails and leaves the first content.
  EXPECT_FALSE(opened.create_file("setup.exe", "second"));
  auto again = opened.open_file("setup.exe");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->read_all(), "first");

  const fs::path target = temp_.path() / "target.txt";
  write_text(target, "untouched");
  if (!try_link(target, folder() / "planted.exe")) GTEST_SKIP() << "no right to create links";
  auto through_link = opened.open_file("planted.exe");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().chain_text(), "The path is a link, which is never followed.");
  EXPECT_FALSE(opened.create_file("planted.exe", "payload"));
  EXPECT_EQ(read_text(target), "untouched");
  // A link to nothing is nothing there, as an existence test sees it; still nothing is
  // created through it.
  ASSERT_TRUE(try_link(temp_.path() / "gone" / "x.exe", folder() / "dangling.exe"));
  auto dangling = opened.open_file("dangling.exe");
  ASSERT_TRUE(dangling);
  EXPECT_FALSE(*dangling);
  EXPECT_FALSE(opened.create_file("dangling.exe", "payload"));
  EXPECT_FALSE(fs::exists(temp_.path() / "gone"));
}

// A file written in pieces is created as create_file creates one, and takes its name only
// when finished, replacing what was there; one dropped unfinished leaves nothing behind.
TEST_F(OwnFolderTest, AFileWrittenInPiecesTakesItsNameOnlyWhenFinished) {
  OwnFolder opened = open_folder();
  ASSERT_TRUE(opened.create_file("setup.exe", "old"));
  {
    auto dropped = opened.start_file("setup.exe.partial");
    ASSERT_TRUE(dropped) << dropped.error().chain_text();
    ASSERT_TRUE(dropped->write("half"));
  }
  EXPECT_FALSE(fs::exists(folder() / "setup.exe.partial"));

  auto file = opened.start_file("setup.exe.partial");
  ASSERT_TRUE(file) << file.error().chain_text();
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("content"));
  EXPECT_EQ(read_text(folder() / "setup.exe"), "old");
  auto held = opened.finish_file(std::move(*file), "setup.exe");
  ASSERT_TRUE(held) << held.error().chain_text();
  EXPECT_EQ(held->path(), folder() / "setup.exe");
  EXPECT_EQ(held->read_all(), "new content");
  EXPECT_EQ(platform::sha256_hex(*held), platform::sha256_hex("new content"));
  EXPECT_FALSE(fs::exists(folder() / "setup.exe.partial"));

  // Two downloads of one file at once: neither writes into the other's file, and what takes
  // the name is one of them whole. (On POSIX systems the second takes the partial name over
  // and the first one's finish fails; on Windows the first holds its name and the second
  // writes beside it.)
  auto first = opened.start_file("two.exe.partial");
  auto second = opened.start_file("two.exe.partial");
  ASSERT_TRUE(first) << first.error().chain_text();
  ASSERT_TRUE(second) << second.error().chain_text();
  ASSERT_TRUE(first->write("first"));
  ASSERT_TRUE(second->write("second"));
  if (auto one = opened.finish_file(std::move(*first), "two.exe")) {
    EXPECT_EQ(one->read_all(), "first");
  }
  {
    auto two = opened.finish_file(std::move(*second), "two.exe");
    ASSERT_TRUE(two) << two.error().chain_text();
    EXPECT_EQ(two->read_all(), "second");
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder())) {
    names.insert(path_text(entry.path().filename()));
  }
  EXPECT_EQ(names, (std::set<std::string>{"setup.exe", "two.exe"}));

  // A link at the name is neither written through nor, where that would remove what it names,
  // removed.
  const fs::path target = temp_.path() / "target.txt";
  write_text(target, "untouched");
  if (!try_link(target, folder() / "planted.partial")) GTEST_SKIP() << "no right to create links";
  {
    auto planted = opened.start_file("planted.partial");
    ASSERT_TRUE(planted) << planted.error().chain_text();
    ASSERT_TRUE(planted->write("new"));
  }
  EXPECT_EQ(read_text(target), "untouched");
}

// What starts is the held file, even when someone renames another program over its name
// between the check and the start.
TEST_F(OwnFolderTest, TheHeldFileIsWhatStarts) {
  auto self = platform::current_executable_path();
  ASSERT_TRUE(self);
  const std::string installer = read_text(self->parent_path() / MOVARIN_TEST_INSTALLER_NAME);
  ASSERT_FALSE(installer.empty());
  const fs::path log = temp_.path() / "installer.log";
  ScopedEnv env;
  env.set("MOVARIN_TEST_INSTALLER_LOG", path_text(log));

  OwnFolder opened = open_folder();
  auto held = opened.create_file("setup.exe", installer);
  ASSERT_TRUE(held) << held.error().chain_text();
  const fs::path swap = folder() / "swap.exe";
  write_text(swap, "#!/bin/sh\necho swapped >> '" + path_text(log) + "'\n");
  fs::permissions(swap, fs::perms::owner_all);
  std::error_code renamed;
  fs::rename(swap, held->path(), renamed);
#ifdef _WIN32
  EXPECT_TRUE(renamed) << "a held file was replaced";
#else
  EXPECT_FALSE(renamed) << renamed.message();
#endif

  write_text(path_text(log) + ".go", "");  // the installer need not wait for the test
  ASSERT_TRUE(platform::launch_detached(*held, {"/VERYSILENT"}));
  EXPECT_TRUE(eventually([&] { return fs::exists(path_text(log) + ".done"); }));
  EXPECT_EQ(read_text(log), "/VERYSILENT\n");
}

}  // namespace
}  // namespace movarin::testing
