#!/usr/bin/env bash
# Robustness checks, each in its own build directory: the C++ unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short libFuzzer run of every fuzz
# target (clang), and the concurrency test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
build=${ROBUSTNESS_BUILD:-build-ci}  # prefix of the three build directories
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "--- unit tests under ASan + UBSan"
cmake -S . -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROSELABEL_SANITIZE=ON >/dev/null
cmake --build "$build-asan" -j "$jobs"
ctest --test-dir "$build-asan" --output-on-failure -j "$jobs"

echo "--- fuzz smoke (libFuzzer, ASan + UBSan)"
CXX=clang++ cmake -S . -B "$build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPROSELABEL_FUZZ=ON >/dev/null
cmake --build "$build-fuzz" -j "$jobs" --target fuzz_derive fuzz_wire
ctest --test-dir "$build-fuzz" --output-on-failure -j 4 -R '^fuzz_'

echo "--- concurrency under TSan"
cmake -S . -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROSELABEL_TSAN=ON >/dev/null
cmake --build "$build-tsan" -j "$jobs" --target test_determinism
# ThreadSanitizer cannot map its shadow memory under the high address randomisation of
# some kernels; running without randomisation avoids that.
norandom=()
command -v setarch >/dev/null && norandom=(setarch "$(uname -m)" -R)
"${norandom[@]}" ctest --test-dir "$build-tsan" --output-on-failure -R '^determinism$'
