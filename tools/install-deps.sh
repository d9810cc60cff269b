#!/usr/bin/env bash
# Installs the Debian packages that building and testing need and that a fresh machine lacks.
# Usage: tools/install-deps.sh [host|test|windows|fuzz|static|coverage]...   (default: host test)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(host test)

packages=()
for g in "${groups[@]}"; do
    case "$g" in
    host) packages+=(cmake ninja-build g++ libcli11-dev nlohmann-json3-dev zlib1g-dev libdeflate-dev libpng-dev pkg-config) ;;
    test) packages+=(libgtest-dev libbenchmark-dev libtiff-dev libtiff-tools valgrind) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev libtiff-dev pkg-config) ;;
    static) packages+=(clang-14 clang-tidy-14 clang-format-14 cppcheck) ;;
    coverage) packages+=(gcovr python3) ;;
    *) echo "unknown group '$g' (expected host, test, windows, fuzz, static or coverage)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
