// Loading a library at run time: a function table filled from a real library, and the error
// texts when the library or one of its functions is missing.
#include "platform/posix/shared_library.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

// Declared only: the test looks it up and finds it missing.
extern "C" int movarin_no_such_function();

namespace movarin::platform {
namespace {

// Two functions of the C library, which every process has loaded.
#define TEST_LIBC_FUNCTIONS(X) X(strlen) X(atoi)
struct LibcApi {
  TEST_LIBC_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};
#define TEST_MISSING_FUNCTIONS(X) X(strlen) X(movarin_no_such_function)
struct MissingApi {
  TEST_MISSING_FUNCTIONS(MOVARIN_DECLARE_FUNCTION)
};

TEST(SharedLibraryTest, FillsTheTableWithTheLibrarysFunctions) {
  auto loaded =
      load_library<LibcApi>("libc.so.6", "the C library",
                            [](LibcApi& api, const SharedLibrary& library, Result<void>& resolved) {
                              TEST_LIBC_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
                            });
  ASSERT_TRUE(loaded) << loaded.error().chain_text();
  EXPECT_EQ(loaded->strlen("movarin"), 7u);
  EXPECT_EQ(loaded->atoi("-3"), -3);
}

TEST(SharedLibraryTest, AMissingLibraryOrFunctionIsAClearError) {
  auto missing = SharedLibrary::open("libmovarin-absent.so.0", "the absent library");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outer_message(),
            "Unable to load the absent library (libmovarin-absent.so.0).");
  EXPECT_EQ(missing.error().chain().size(), 2u);

  auto loaded = load_library<MissingApi>(
      "libc.so.6", "the C library",
      [](MissingApi& api, const SharedLibrary& library, Result<void>& resolved) {
        TEST_MISSING_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
      });
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().chain_text(), "the C library has no function movarin_no_such_function.");
}

}  // namespace
}  // namespace movarin::platform
