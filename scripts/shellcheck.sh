#!/bin/bash
# Runs shellcheck over every shell script git tracks: the *.sh files, the
# scripts named by their #! line (bench/run, .ci/run ...) and bash's
# completion of lpk. Fails on any finding, notes included.
#   scripts/shellcheck.sh [FILE...]    only these files
# zsh's completion (completion/_lpk) is left out: shellcheck knows no zsh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

command -v shellcheck >/dev/null || { echo "shellcheck.sh: shellcheck is not installed" >&2; exit 2; }

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  files=()
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    case "$file" in
      *.sh | *.bash) files+=("$file") ;;
      *) head -n 1 "$file" | grep -Eq '^#!(/usr/bin/env )?/?([a-z/]*/)?(ba|da)?sh( |$)' && files+=("$file") ;;
    esac
  done < <(git ls-files)
fi

# -x follows the files a script sources (scripts/setup.sh), from the root.
if shellcheck -x -P SCRIPTDIR -P . "${files[@]}"; then
  echo "All ${#files[@]} shell scripts pass shellcheck"
else
  echo "shellcheck found the above in the shell scripts" >&2
  exit 1
fi
