#!/usr/bin/env bash
# Every C++ file of the tree as .clang-format lays it out; fails naming the files that differ.
# Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
echo "static: the tree follows .clang-format"
