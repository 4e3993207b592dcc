#!/usr/bin/env bash
# Builds a small crate that uses the derive under each compiler setup of the table below,
# each in a target directory of its own, and checks that the derive builds and prints, or
# that the build script stops with the expected message.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${SETUPS_DIR:-$root/target-setups}
cargo=${CARGO:-cargo}
host=$(${RUSTC:-rustc} -vV | sed -n 's/^host: //p')
host_u=${host//-/_}

for tool in g++ clang++ ccache readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "build_setups: $tool is missing (Debian: g++, clang, ccache, binutils)" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work/bin" "$work/user/src"

# Stand-ins for a cross toolchain: the build of a proc-macro must never call them.
for name in aarch64-linux-gnu-g++ aarch64-linux-gnu-ar; do
  printf '#!/bin/sh\necho "%s: a target tool was called for the host build" >&2\nexit 1\n' \
    "$name" >"$work/bin/$name"
done
# Runs the compiler it is given and logs how many of its kind were running at once: the
# later of two that overlap finds both marks in place.
cat >"$work/bin/count-jobs" <<'EOF'
#!/bin/sh
mkdir -p "$JOBS_DIR/running"
mark="$JOBS_DIR/running/$$"
: >"$mark"
ls "$JOBS_DIR/running" | wc -l >>"$JOBS_DIR/log"
"$@"
status=$?
rm -f "$mark"
exit $status
EOF
chmod +x "$work/bin/"*

cat >"$work/user/Cargo.toml" <<EOF
[package]
name = "setup-user"
version = "0.0.0"
edition = "2021"

[dependencies]
proselabel = { path = "$root" }

[workspace]
EOF
cat >"$work/user/src/main.rs" <<'EOF'
use proselabel::Display;

/// disk {0} is full
#[derive(Display)]
struct DiskFull(&'static str);

#[derive(Display)]
enum Shape {
    /// a {width}x{height} box
    Box { width: u32, height: u32 },
}

fn main() {
    println!("{} / {}", DiskFull("sda"), Shape::Box { width: 3, height: 4 });
}
EOF
expected_output="disk sda is full / a 3x4 box"

# Every variable build.rs reads is cleared first, so the caller's settings cannot leak in.
clear=()
for name in CXX CXXFLAGS AR CXXSTDLIB; do
  clear+=(-u "$name" -u "HOST_$name" -u "${name}_$host" -u "${name}_$host_u")
done

# name | environment, ';' between assignments | cargo options | expect: run, or fail:TEXT
# for a build script error containing TEXT | further check. `$dir` in an assignment or a
# TEXT is the setup's own directory.
setups=(
  "cross, HOST_*|CXX=aarch64-linux-gnu-g++;CXXFLAGS=-march=armv8-a;AR=aarch64-linux-gnu-ar;HOST_CXX=g++;HOST_CXXFLAGS=;HOST_AR=ar||run|"
  "cross, CXX_<triple>|CXX=aarch64-linux-gnu-g++;HOST_CXX=aarch64-linux-gnu-g++;CXX_$host_u=aarch64-linux-gnu-g++;CXX_$host=g++;CXXFLAGS=-march=armv8-a;CXXFLAGS_$host_u=-O1;AR=aarch64-linux-gnu-ar;AR_$host_u=ar||run|"
  "ccache wrapper|CXX=ccache g++;CCACHE_DIR=\$dir/ccache||run|check_ccache"
  "leading argument|CXX=g++ -m64||run|"
  "clang++ with libc++|CXX=clang++;CXXFLAGS=-stdlib=libc++||run|check_libcxx"
  "libc++ objects, libstdc++ forced|CXX=clang++;CXXFLAGS=-stdlib=libc++;CXXSTDLIB=stdc++||fail:the C++ runtime \`stdc++\` (set by CXXSTDLIB) does not link|"
  "libstdc++ objects, libc++ forced|CXX=g++;HOST_CXXSTDLIB=c++||fail:the C++ runtime \`c++\` (set by HOST_CXXSTDLIB) does not link|"
  "missing compiler|CXX=\$dir/no-such-c++||fail:cannot run the C++ compiler \`\$dir/no-such-c++\` (from CXX)|"
  "units that do not compile|CXX=g++;CXXFLAGS=-DStr=int||fail:failed to compile|check_unit_errors"
  "one job|CXX=count-jobs g++;JOBS_DIR=\$dir/jobs|-j 1|run|check_jobs 1"
  "two jobs|CXX=count-jobs g++;JOBS_DIR=\$dir/jobs|-j 2|run|check_jobs 2"
)

# The proc-macro of this case, as cargo built it.
proc_macro() {
  ls "$dir"/target/debug/deps/libproselabel-*.so | head -n 1
}

check_ccache() {
  local misses
  misses=$(CCACHE_DIR="$dir/ccache" ccache --print-stats | awk '$1 == "cache_miss" { print $2 }')
  [ "${misses:-0}" -gt 0 ] || { echo "ccache compiled nothing"; return 1; }
}

# The core needs only the runtime's ABI part (exceptions, unwinding), so the linker may
# keep libc++abi alone of libc++'s libraries.
check_libcxx() {
  local needed
  needed=$(readelf -d "$(proc_macro)" | grep NEEDED)
  case "$needed" in *libstdc++*) echo "links libstdc++: $needed"; return 1 ;; esac
  case "$needed" in *libc++.so*|*libc++abi.so*) ;; *) echo "does not link libc++: $needed"; return 1 ;; esac
}

# The probe has no `Str`, so it compiles and the C++17 message must not show; every unit
# uses the core's `Str`, so each must be reported, in the order build.rs lists them.
check_unit_errors() {
  local listed reported
  listed=$(sed -n '/^const UNITS/,/^];/p' "$root/build.rs" | grep -o 'src/build/[a-z_]*\.cpp' | tr '\n' ' ')
  reported=$(grep -o 'failed to compile [^ ]*/src/build/[a-z_]*\.cpp' "$dir/log" | grep -o 'src/build/[a-z_]*\.cpp' | tr '\n' ' ')
  [ -n "$listed" ] || { echo "no UNITS list in build.rs"; return 1; }
  [ "$reported" = "$listed" ] || { echo "units reported: '$reported', expected '$listed'"; return 1; }
  ! grep -q "cannot compile C++17" "$dir/log" || { echo "reported as a compiler without C++17"; return 1; }
}

# The most compilers seen running at once must be exactly the job limit.
check_jobs() {
  local most
  most=$(sort -n "$dir/jobs/log" | tail -n 1 | tr -d ' ')
  [ "$most" = "$1" ] || { echo "at most $most compilers ran at once, expected $1"; return 1; }
}

failed=0
for setup in "${setups[@]}"; do
  IFS='|' read -r name assignments options expect check <<<"$setup"
  slug=$(echo "$name" | tr -c 'A-Za-z0-9\n' '-')
  dir="$work/$slug"
  mkdir -p "$dir"
  vars=()
  IFS=';' read -ra parts <<<"$assignments"
  for part in "${parts[@]}"; do
    vars+=("${part//\$dir/$dir}")
  done
  expect=${expect//\$dir/$dir}
  log="$dir/log"
  status=0
  # shellcheck disable=SC2086 # options are words
  (cd "$work/user" && env "${clear[@]}" PATH="$work/bin:$PATH" "${vars[@]}" \
    "$cargo" run -q --target-dir "$dir/target" $options) >"$log" 2>&1 || status=$?
  problem=""
  case "$expect" in
    run)
      if [ $status -ne 0 ]; then
        problem="the build or the program failed"
      elif [ "$(tail -n 1 "$log")" != "$expected_output" ]; then
        problem="printed '$(tail -n 1 "$log")', expected '$expected_output'"
      fi
      ;;
    fail:*)
      if [ $status -eq 0 ]; then
        problem="the build succeeded"
      elif ! grep -q "failed to run custom build command for \`proselabel" "$log"; then
        problem="the build failed, but not in the build script"
      elif ! grep -qF "${expect#fail:}" "$log"; then
        problem="the build script's message lacks '${expect#fail:}'"
      fi
      ;;
  esac
  if [ -z "$problem" ] && [ -n "$check" ] && ! out=$($check 2>&1); then
    problem=${out:-"$check failed"}
  fi
  if [ -z "$problem" ]; then
    echo "ok      $name"
  else
    echo "FAILED  $name: $problem"
    sed 's/^/    /' "$log" | tail -n 30
    failed=1
  fi
done
exit $failed
