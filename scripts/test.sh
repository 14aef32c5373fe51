#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/, every
#                                test except the Qt widget tests
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build
extra=()
exclude=()
case "${1:-}" in
  --sanitize)
    build=build-asan
    extra=(-DZENTRAX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --tsan)
    build=build-tsan
    extra=(-DZENTRAX_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
    # The widget tests drive Qt's widgets and event loop inside the test
    # process, and the window tests run the program on an X display, where
    # Qt's own X event thread runs; Qt is not built with ThreadSanitizer, so
    # what they would show is Qt's own threads, not ours. Every other app
    # test (the controller, the status pipe, the real program started as a
    # process off screen) runs.
    exclude=(-E '^app\.(MainFrameTest|PleaseWaitDlgTest|SetupDialogsTest|SetupCommandTest|MessagesOverDialogsTest|WindowManagerTest|StartRefusalOnXTest)\.')
    ;;
esac

cmake -S . -B "$build" -G Ninja -DZENTRAX_WORLDPAY_HOST=localhost "${extra[@]}"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${exclude[@]}"
