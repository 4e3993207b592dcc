#!/usr/bin/env bash
# Robustness checks, each in its own build directory: the C++ unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short libFuzzer run of every fuzz
# target (clang), and the concurrency test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "--- unit tests under ASan + UBSan"
cmake -S . -B build-ci-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROSELABEL_SANITIZE=ON >/dev/null
cmake --build build-ci-asan -j "$jobs"
ctest --test-dir build-ci-asan --output-on-failure -j "$jobs"

echo "--- fuzz smoke (libFuzzer, ASan + UBSan)"
CXX=clang++ cmake -S . -B build-ci-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPROSELABEL_FUZZ=ON >/dev/null
cmake --build build-ci-fuzz -j "$jobs" --target fuzz_derive fuzz_wire
ctest --test-dir build-ci-fuzz --output-on-failure -j 4 -R '^fuzz_'

echo "--- concurrency under TSan"
cmake -S . -B build-ci-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROSELABEL_TSAN=ON >/dev/null
cmake --build build-ci-tsan -j "$jobs" --target test_determinism
# ThreadSanitizer cannot map its shadow memory under the high address randomisation of
# some kernels; running without randomisation avoids that.
norandom=()
command -v setarch >/dev/null && norandom=(setarch "$(uname -m)" -R)
"${norandom[@]}" ctest --test-dir build-ci-tsan --output-on-failure -R '^determinism$'
