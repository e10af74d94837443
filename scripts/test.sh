#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test suite:
#   plain, AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer (threaded
#   code only), and the Windows cross build under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${V7_BUILD_ROOT:-$root/build}
jobs=$(nproc)

"$root/scripts/deps.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

failed=()
pass() {
  local name=$1 ctest_args=$2
  shift 2
  echo "=== $name: configure and build"
  # A pass that does not build fails, but the other passes still run and report.
  if ! cmake -S "$root" -B "$out/$name" -G Ninja "$@" || ! cmake --build "$out/$name" -j "$jobs"; then
    failed+=("$name (build)")
    return
  fi
  echo "=== $name: tests"
  # shellcheck disable=SC2086
  if ! (cd "$out/$name" && ctest --output-on-failure -j "$jobs" $ctest_args); then
    failed+=("$name")
  fi
}

# Compiling is most of the run on a 2-core machine, and full debug information is
# a third of compiling: the plain and Windows passes build optimised code without it,
# the sanitizer passes keep only line tables, enough for their stack traces.
optimised=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

pass plain "" "${optimised[@]}" -DV7_BUILD_BENCHMARKS=ON
pass asan-ubsan "" "${sanitized[@]}" -DV7_SANITIZE=address,undefined -DV7_BUILD_BENCHMARKS=OFF
pass tsan "-L threads" "${sanitized[@]}" -DV7_SANITIZE=thread -DV7_BUILD_BENCHMARKS=OFF \
  -DV7_THREADED_ONLY=ON
if [ -f "$root/cmake/mingw-w64.cmake" ]; then
  pass windows "" "${optimised[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DV7_BUILD_BENCHMARKS=OFF
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All configurations passed."
