#!/usr/bin/env bash
# Installs what the build needs, builds into build/ and runs every test with CTest.
#   ./test.sh                      the normal build and all tests
#   ZELVANE_SANITIZE=thread ./test.sh
#   ZELVANE_SANITIZE=address,undefined ./test.sh
#                                  the same tests under sanitizers (build-<name>/)
#   ZELVANE_SKIP_FUZZ=1 ./test.sh  without the short fuzzing runs
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ qt6-base-dev libfmt-dev libasio-dev libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-14-dev libcli11-dev nlohmann-json3-dev dpkg-dev python3
          clang-format help2man lintian libzmq3-dev cppzmq-dev python3-zmq prometheus-cpp-dev
          prometheus ccache)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Every C++ file as .clang-format lays it out (run clang-format -i on the files named).
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run -Werror
fi

sanitize="${ZELVANE_SANITIZE:-}"
build="build"
[ -n "$sanitize" ] && build="build-${sanitize//,/-}"

# Compiler output is kept by ccache between builds and between clones: paths under
# this folder are hashed relative to it, so another clone of the same commit
# compiles nothing again (its debug information then names the first clone's paths).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANE_SANITIZE="$sanitize" \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
# Qt is not built with the thread sanitizer: tests/tsan.supp names its libraries.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j2

# The Debian package (normal build only): its contents, its dependencies, its
# documents and manual pages, one of its programs and the example adapter run from
# where it was unpacked, and lintian's verdict (no errors).
if [ -z "$sanitize" ]; then
    (cd "$build" && cpack -G DEB > /dev/null)
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    deb="$build/zelvane_${version}_$(dpkg --print-architecture).deb"
    contents=$(dpkg-deb --contents "$deb")
    doc=usr/share/doc/zelvane
    for path in usr/bin/zelvane usr/bin/zelvane-sim usr/bin/zelvane-run usr/bin/zelvane-check \
                usr/bin/zelvane-bridge usr/share/applications/zelvane.desktop \
                usr/share/icons/hicolor/scalable/apps/zelvane.svg \
                $doc/README.md $doc/copyright $doc/changelog.gz $doc/docs/protocol.md \
                $doc/docs/session-record.md $doc/docs/bridge.md $doc/examples/bridge/ttl_box.py \
                $doc/docs/open-ephys.md $doc/examples/open-ephys/closed_loop.cfg $doc/docs/fleet.md \
                usr/share/man/man1/zelvane.1.gz usr/share/man/man1/zelvane-sim.1.gz \
                usr/share/man/man1/zelvane-run.1.gz usr/share/man/man1/zelvane-check.1.gz \
                usr/share/man/man1/zelvane-bridge.1.gz; do
        grep -q " \./$path\$" <<< "$contents" || { echo "$deb lacks /$path"; exit 1; }
    done
    grep -q "^-rwxr-xr-x .* \./$doc/examples/bridge/ttl_box.py\$" <<< "$contents" ||
        { echo "$deb holds ttl_box.py without its execute bits"; exit 1; }
    depends=$(dpkg-deb --field "$deb" Depends)
    for package in libqt6widgets6 libfmt libstdc++6 qt6-qpa-plugins libzmq5 \
                   libprometheus-cpp-pull1.0; do
        grep -q "$package" <<< "$depends" || { echo "$deb does not depend on $package"; exit 1; }
    done
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    help=$("$unpacked/usr/bin/zelvane-check" --help) || help=""
    adapter=$("$unpacked/$doc/examples/bridge/ttl_box.py" --help) || adapter=""
    grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
        "$unpacked/$doc/copyright" || { echo "$deb: copyright is not machine-readable"; exit 1; }
    page=$(zcat "$unpacked/usr/share/man/man1/zelvane-check.1.gz")
    rm -rf "$unpacked"
    grep -q "Usage: zelvane-check" <<< "$help" || { echo "zelvane-check from $deb did not run"; exit 1; }
    grep -q "TTL box" <<< "$adapter" || { echo "ttl_box.py from $deb did not run"; exit 1; }
    grep -q -- "--strict" <<< "$page" || { echo "$deb: the manual page of zelvane-check is not its --help"; exit 1; }
    # Warnings left are listed in the output; an error fails.
    lintian --fail-on error "$deb" ||
        { echo "lintian finds errors in $deb"; exit 1; }
    echo "Debian package: $deb"
fi

if [ -z "$sanitize" ] && [ -z "${ZELVANE_SKIP_FUZZ:-}" ] && [ -x fuzz/smoke.sh ]; then
    fuzz/smoke.sh
fi
