#!/usr/bin/env bash
# Checks and tests all of Tolvasse, one named step each: the gates (C++ formatting against
# .clang-format, the front end's type check and lint), host unit tests (ASan + UBSan), short
# fuzz runs, front-end component tests, the program's integration tests and the end-to-end
# tests. Installs what is missing first. Every step runs; exits non-zero when any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
failed=()

step() {  # step NAME COMMAND...
  local name=$1; shift
  echo "=== $name"
  local t0=$SECONDS
  if "$@"; then echo "=== $name: ok ($((SECONDS - t0)) s)"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

step deps ./scripts/deps.sh || true
[ ${#failed[@]} -eq 0 ] || { echo "installing failed"; exit 1; }

# The gates: what the repository asks of its sources, checked like a test.
format_check() {
  ./scripts/format.sh --check
}

typecheck() {
  (cd web && npm run typecheck)
}

lint() {
  (cd web && npm run lint)
}

unit() {
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVASSE_SHELL=OFF \
    -DTOLVASSE_SANITIZE=ON -DTOLVASSE_WERROR=ON -DTOLVASSE_BENCH=OFF >/dev/null &&
  cmake --build build/asan -j "$jobs" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan -L unit --no-tests=error --output-on-failure -j "$jobs"
}

fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVASSE_SHELL=OFF -DTOLVASSE_FUZZ=ON -DTOLVASSE_SANITIZE=ON -DTOLVASSE_WERROR=ON \
    -DTOLVASSE_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null &&
  cmake --build build/fuzz -j "$jobs" || return 1
  local ok=0 ran=0
  for f in build/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    ran=$((ran + 1))
    local name; name=$(basename "$f")
    local corpus="fuzz/corpus/${name#fuzz_}"
    local work; work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null
    echo "--- $name"
    "$f" -max_total_time="${TOLVASSE_FUZZ_SECONDS:-20}" -print_final_stats=1 "$work" 2>&1 | tail -4 || ok=1
    rm -rf "$work"
  done
  [ "$ran" -gt 0 ] || { echo "no fuzz targets in build/fuzz/fuzz"; return 1; }
  return $ok
}

web() {
  (cd web && npm test --silent)
}

shell() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVASSE_WERROR=ON >/dev/null &&
  cmake --build build/release -j "$jobs" &&
  # The sanitizers keep their own allocator, so the program's operator new is tested here.
  ctest --test-dir build/release -L unit -R '^LargeBlock\.' --no-tests=error --output-on-failure &&
  ctest --test-dir build/release -L integration --no-tests=error --output-on-failure
}

e2e() {
  node tests/e2e/run.mjs --binary "$root/build/release/tolvasse"
}

step "C++ format (clang-format --dry-run --Werror)" format_check
step "front-end typecheck (tsc --noEmit)" typecheck
step "front-end lint (ESLint)" lint
step "unit tests (ASan+UBSan)" unit
step "fuzz (bounded runs)" fuzz
step "front-end tests" web
step "program build + integration tests" shell
step "end-to-end tests" e2e

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
