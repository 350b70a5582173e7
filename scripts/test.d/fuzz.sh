#!/usr/bin/env bash
# libFuzzer targets of the readers of outside data (PARAM.SFO, ZIP, binary VDF, ISO 9660,
# input.toml, PNM frames, JSON) under AddressSanitizer and UndefinedBehaviorSanitizer, all at
# once, each for a bounded time from the committed seeds plus what earlier runs found
# (kept in build-fuzz/corpus).
# FUZZ_SECONDS sets the time per target; scripts/fuzz-long runs them longer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
seconds=${FUZZ_SECONDS:-20}
targets=(psf zip vdf iso9660 input_map pnm json)

if ! step fuzz cmake -S . -B build-fuzz -G Ninja -DTOL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 ||
   ! step fuzz cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"; then
  echo "fuzz: 0 passed, ${#targets[@]} failed (not built)"
  exit 1
fi

pids=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" build-fuzz/artifacts
  build-fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t-" \
    "build-fuzz/corpus/$t" "launcher/native/fuzz/corpus/$t" >"build-fuzz/fuzz_$t.log" 2>&1 &
  pids+=($!)
done

passed=0 failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz_$t.log")
    echo "fuzz_$t: clean, $runs runs in ${seconds} s"
    passed=$((passed + 1))
  else
    echo "fuzz_$t: FAILED (input kept in build-fuzz/artifacts/)"
    grep -E -A30 '^==[0-9]+==ERROR|runtime error|deadly signal' "build-fuzz/fuzz_$t.log" | head -60
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
