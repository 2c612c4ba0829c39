#pragma once

#include <string>

namespace dokel::fuzz {

// A private directory for the harnesses that need files (spool files, state files), made once
// per process under the temporary directory and removed when the process ends normally.
const std::string& scratchDir();

}  // namespace dokel::fuzz
