#pragma once

// Whole-file reading and writing for tests.

#include <filesystem>
#include <string>

namespace dokel::testing {

// The file's bytes; empty when it does not exist or cannot be read (a test then compares them
// with what it expected and fails there).
std::string fileBytes(const std::filesystem::path& path);

// Writes bytes as the whole file, replacing what was there; a failed write fails the test.
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace dokel::testing
