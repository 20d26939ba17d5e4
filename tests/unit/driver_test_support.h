// What the driver tests share: a folder of their own for files, and the text a stream got.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace romcodec::testing {

// A new folder under the system's temporary one, named after the running test and unused by
// any other process: ctest runs tests side by side, also the same test in several builds.
inline std::filesystem::path new_test_folder(const std::string& prefix) {
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (int n = 0;; ++n) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "-" + test + "-" + std::to_string(n));
    if (std::filesystem::create_directory(folder)) return folder;
  }
}

// Everything written to `stream` so far.
inline std::string read_stream(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
    text += static_cast<char>(c);
  return text;
}

}  // namespace romcodec::testing
