#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and ASan/UBSan) in
# build-fuzz/ and runs each for a while from its seed corpus.
#   scripts/fuzz.sh [seconds per target, default 30] [target ...]
# The targets run in a temporary working folder of their own, so every path
# given to them is absolute. A finding fails the run: the input lies in build-fuzz/findings/<target>/;
# copy it to fuzz/regressions/<target>/ with the mend, so every build
# replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash scripts/install-deps.sh clang libclang-rt-14-dev

seconds="${1:-30}"
shift || true
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DZENTRAX_WORLDPAY_HOST=localhost \
  -DZENTRAX_FUZZ=ON -DZENTRAX_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  log="$build/fuzz-$t.log"
  set +e
  "$build/fuzz/fuzz_$t" "$work" "$root/fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  if [ $rc -ne 0 ]; then
    echo "fuzz_$t: FINDING after $runs runs (exit $rc), see $log and $findings/"
    tail -40 "$log"
    status=1
  else
    echo "fuzz_$t: $runs runs in ${seconds} s, no finding"
  fi
done
exit $status
