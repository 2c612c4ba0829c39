#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include "support/unique_directory.h"

namespace dokel::testing {

ScopedTempDir::ScopedTempDir() : path_(makeUniqueDirectory("dokel-test-")) {
  if (path_.empty()) ADD_FAILURE() << "no temporary directory could be made";
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace dokel::testing
