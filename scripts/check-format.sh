#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what clang-format (the project's
# .clang-format) makes of it; `clang-format -i FILE` puts one right.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.h' '*.hpp' '*.c' '*.cpp' '*.cc' | xargs clang-format --dry-run --Werror
echo "Layout follows .clang-format: $(git ls-files '*.h' '*.hpp' '*.c' '*.cpp' '*.cc' | wc -l) files"
