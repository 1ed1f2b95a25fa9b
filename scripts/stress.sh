#!/bin/bash
# Long runs of commands changing one archive at once. Each round starts from
# a random archive (or none), then runs a random mix of adds, updates, moves
# and the deletes of both programs together, each on replays of its own, so
# that whatever order the commands take turns in, the outcome is known.
# After every round: every command succeeded, the archive holds exactly the
# replays expected (none when the last entry was deleted), each one comes
# back byte for byte, every moved replay's file is gone, and no temporary
# file is left.
#   scripts/stress.sh [ROUNDS] [COMMANDS-PER-ROUND] [SEED]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-500}"
commands="${2:-8}"
RANDOM="${3:-$$}"  # the seed of the mix (the order of new names is shuffled apart)

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --target lappak lapunpak rplgen >/dev/null
lappak="$here/build/lappak"
lapunpak="$here/build/lapunpak"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir pool logs

# Stored replays s1..s8 (each with a second version for updates) and new
# replays a1..a12, a few hundred kilobytes each so that commands overlap.
for i in $(seq 1 8); do
  "$here/build/rplgen" --seed "$i" --cars 8 --frames 600 "pool/s$i.rpl"
  "$here/build/rplgen" --seed "$((i + 100))" --cars 8 --frames 600 "pool/s$i.new"
done
for i in $(seq 1 12); do
  "$here/build/rplgen" --seed "$((i + 200))" --cars 8 --frames 600 "pool/a$i.rpl"
done

fail() { echo "round $round: $*"; exit 1; }

for round in $(seq 1 "$rounds"); do
  rm -rf arch.lpk ./*.rpl chk logs/*
  declare -A expected=()   # name -> the pool file it must equal
  stored=()
  if (( RANDOM % 4 != 0 )); then
    for i in $(seq 1 8); do if (( RANDOM % 2 )); then stored+=("s$i"); fi; done
  fi
  if (( ${#stored[@]} > 0 )); then
    for name in "${stored[@]}"; do cp "pool/$name.rpl" .; expected[$name]="pool/$name.rpl"; done
    "$lappak" arch "${stored[@]}" >/dev/null
  fi
  unused_stored=("${stored[@]}")
  mapfile -t unused_new < <(seq 1 12 | shuf | sed 's/^/a/')
  moved=()
  pids=()
  for c in $(seq 1 "$commands"); do
    kind=$(( RANDOM % 5 ))
    if (( ${#unused_stored[@]} == 0 )); then kind=$(( RANDOM % 2 == 0 ? 0 : 2 )); fi
    case $kind in
      0|2)  # add or move a new replay
        if (( ${#unused_new[@]} == 0 )); then continue; fi
        name="${unused_new[0]}"; unused_new=("${unused_new[@]:1}")
        cp "pool/$name.rpl" .
        expected[$name]="pool/$name.rpl"
        if (( kind == 0 )); then args=(-a arch "$name"); program="$lappak"
        else args=(-m arch "$name"); program="$lappak"; moved+=("$name"); fi ;;
      1)  # update a stored replay from its second version
        name="${unused_stored[0]}"; unused_stored=("${unused_stored[@]:1}")
        cp "pool/$name.new" "$name.rpl"
        expected[$name]="pool/$name.new"
        args=(-a arch "$name"); program="$lappak" ;;
      3|4)  # delete a stored replay with either program
        name="${unused_stored[0]}"; unused_stored=("${unused_stored[@]:1}")
        unset "expected[$name]"
        args=(-d arch "$name")
        if (( kind == 3 )); then program="$lappak"; else program="$lapunpak"; fi ;;
    esac
    "$program" "${args[@]}" > "logs/$c.txt" 2>&1 < /dev/null &
    pids+=("$!:$c")
  done
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then cat "logs/${entry#*:}.txt"; fail "a command failed"; fi
  done
  for name in "${moved[@]}"; do
    if [ -e "$name.rpl" ]; then fail "$name.rpl was moved but is still there"; fi
  done
  left=(lpk*)
  if [ -e "${left[0]}" ]; then fail "a temporary file is left: ${left[*]}"; fi
  if (( ${#expected[@]} == 0 )); then
    if [ -e arch.lpk ]; then fail "the emptied archive is still there"; fi
  else
    mkdir chk
    "$lapunpak" arch chk/ > logs/extract.txt || { cat logs/extract.txt; fail "extraction failed"; }
    found="$(find chk -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')"
    want="$(printf '%s.rpl\n' "${!expected[@]}" | sort | tr '\n' ' ')"
    if [ "$found" != "$want" ]; then fail "entries: $found; expected $want"; fi
    for name in "${!expected[@]}"; do
      if ! cmp -s "chk/$name.rpl" "${expected[$name]}"; then fail "$name.rpl came back different"; fi
    done
  fi
  unset expected
  if (( round % 50 == 0 )); then echo "$round rounds, every change kept"; fi
done
echo "stress: $rounds rounds of up to $commands commands at once, every change kept"
