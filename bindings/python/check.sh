#!/bin/bash
# Installs the Python package into a new virtual environment with no package
# index to reach, then runs its tests there against a build's shared library
# and programs.
#   bindings/python/check.sh [BUILD]    BUILD: the build folder (build/)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
# shellcheck source=scripts/setup.sh
. "$here/../../scripts/setup.sh"
install_missing python3 python3-venv python3-pytest

# Debian's interpreter, which sees Debian's pytest through the system's
# site packages.
python=/usr/bin/python3
venv="$(mktemp -d)"
trap 'rm -rf "$venv"' EXIT
"$python" -m venv --system-site-packages "$venv"
PIP_NO_INDEX=1 "$venv/bin/python" -m pip install --quiet --disable-pip-version-check "$here"

# Run from the environment's folder, so that the installed package is the
# one imported, not the source folder's.
cd "$venv"
installed="$("$venv/bin/python" -c 'import lpk; print(lpk.__file__)')"
case "$installed" in
  "$venv"/*) ;;
  *) echo "lpk imported from $installed, not from the installed package" >&2; exit 1 ;;
esac
echo "== Python package"
LPK_BUILD="$build" LPK_LIBRARY="$build/liblpk.so.1" PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$here/tests"
