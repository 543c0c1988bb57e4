#!/usr/bin/env bash
# The Python package as pip users get it: python3 -m build makes the sdist
# and, from it, the wheel (the extension built by the project's CMake);
# the wheel goes into a fresh venv (with the system's site packages for
# numpy, pandas, Dask and pytest, offline), and the module's pytest suite
# runs against that installation.
#   python-wheel.sh SOURCE_DIR WORK_DIR TOOL
set -euo pipefail

source_dir="$(cd "$1" && pwd)"
work="$2"
tool="$3"
python=/usr/bin/python3

fail() { printf 'python-wheel: %s\n' "$*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$python" -m build --version >/dev/null 2>&1 ||
    fail "python3 -m build is missing (apt-get install python3-build)"

echo "== python3 -m build --no-isolation"
"$python" -m build --no-isolation --outdir "$work/dist" "$source_dir" >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; fail "the build failed (log: $work/build.log)"; }
mapfile -t wheels < <(ls "$work"/dist/*.whl)
[ "${#wheels[@]}" -eq 1 ] || fail "expected one wheel, got: ${wheels[*]:-none}"
wheel="${wheels[0]}"
mapfile -t sdists < <(ls "$work"/dist/*.tar.gz)
[ "${#sdists[@]}" -eq 1 ] || fail "expected one sdist, got: ${sdists[*]:-none}"
# the sdist lists its folders one by one: each tracked file but CI's own is in it
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    missing="$(comm -13 \
        <(tar -tzf "${sdists[0]}" | sed 's,^[^/]*/,,' | grep -v '/$' | sort -u) \
        <(git -C "$source_dir" ls-files | grep -v '^\.ci/' | sort -u))"
    [ -z "$missing" ] ||
        fail "the sdist lacks tracked files (add their folder to MANIFEST.in):"$'\n'"$missing"
fi
contents="$("$python" -m zipfile -l "$wheel")"
for member in quorvex/__init__.py quorvex/__init__.pyi quorvex/_inputs.py quorvex/distributed.py \
        quorvex/distributed.pyi quorvex/py.typed "quorvex/_native.cpython-"; do
    grep -qF "$member" <<<"$contents" || fail "the wheel lacks $member"
done
echo "$(basename "$wheel"): ok"

echo "== the wheel in a fresh venv"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --quiet "$wheel"
where="$(cd "$work" && env -u PYTHONPATH "$work/venv/bin/python" -c \
    'import quorvex; print(quorvex.__file__)')"
case "$where" in
    "$work/venv/lib/"*/site-packages/quorvex/__init__.py) ;;
    *) fail "the venv imports quorvex from $where" ;;
esac
echo "quorvex from $where"

echo "== the module's tests against the venv's installation"
cd "$work"
env -u PYTHONPATH QUORVEX_TOOL="$tool" QUORVEX_SOURCE_DIR="$source_dir" PYTHONDONTWRITEBYTECODE=1 \
    "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/python/tests"
