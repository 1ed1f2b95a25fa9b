#!/bin/bash
# Builds the fuzz targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 60]
# The targets run side by side. Each starts from the seed corpus (built
# fresh, plus generator replays when the generator is built), the committed
# regression corpus and the corpus kept from earlier runs in the build
# directory. Any crash, leak, sanitizer report or broken property fails the
# script; the input that caused it is saved under <build>/fuzz-out/artifacts.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/setup.sh"
install_missing "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev llvm

seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
targets=(directory decode encode names)

echo "== Fuzz build in $build"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DLAPPAK_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build_targets=(fuzz_make_seeds "${targets[@]/#/fuzz_}")
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}"
if grep -q '^build rplgen' "$build/build.ninja" 2>/dev/null; then
  cmake --build "$build" --target rplgen >/dev/null && rplgen="$build/rplgen" || rplgen=""
else
  rplgen=""
fi

out="$build/fuzz-out"
seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$out/artifacts"
"$build/fuzz_make_seeds" "$seeds"
if [ -n "$rplgen" ] && [ -x "$rplgen" ]; then
  # A few small generated replays of each profile; the generator's exact
  # options may grow, so a refusal here is not fatal.
  for profile in race still random; do
    for seed in 1 2 3; do
      "$rplgen" --seed "$seed" --cars $((seed * 5)) --bytes 6000 --profile "$profile" \
        "$seeds/encode/rplgen-$profile-$seed.rpl" >/dev/null 2>&1 || true
    done
  done
  # One replay per broken condition, so the refusals are reached at once.
  for kind in $("$rplgen" --list-breaks 2>/dev/null | awk '{print $1}'); do
    "$rplgen" --seed 4 --cars 6 --bytes 6000 --break "$kind" \
      "$seeds/encode/rplgen-break-$kind.rpl" >/dev/null 2>&1 || true
  done
fi

max_len() {
  case "$1" in
    names) echo 4096 ;;
    *) echo 16384 ;;
  esac
}

echo "== Fuzzing each target for $seconds s"
pids=""
for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  extra=()
  [ -d "$here/tests/fuzz/regressions/$target" ] && extra=("$here/tests/fuzz/regressions/$target")
  # Runs inside the target's corpus directory so that stray files land there.
  ( cd "$out" && exec "$build/fuzz_$target" -max_total_time="$seconds" \
      -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$target-" \
      "$corpus" "$seeds/$target" "${extra[@]}" ) >"$out/$target.log" 2>&1 &
  pids="$pids $!:$target"
done

failed=0
for entry in $pids; do
  pid="${entry%%:*}"
  target="${entry#*:}"
  if wait "$pid"; then
    status=ok
  else
    status=FAILED
    failed=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$target.log" | grep -o '[0-9]*$' || true)
  final=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$out/$target.log" | tail -1 || true)
  cov=$(echo "$final" | grep -o 'cov: [0-9]*' || true)
  ft=$(echo "$final" | grep -o 'ft: [0-9]*' || true)
  corp=$(echo "$final" | grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' || true)
  echo "fuzz_$target: $status, ${runs:-?} executions, $cov, $ft, $corp (log $out/$target.log)"
  if [ "$status" = FAILED ]; then
    grep -E 'ERROR|property broken|SUMMARY|Test unit written' "$out/$target.log" | head -20 || true
  fi
done
exit "$failed"
