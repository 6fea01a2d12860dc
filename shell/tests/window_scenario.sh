#!/usr/bin/env bash
# Starts appshell in one scenario under window_probe and checks what the X
# server shows of its main window.
# Usage: window_scenario.sh SCENARIO BUNDLE_DIR WINDOW_PROBE TEST_PNG
set -euo pipefail
scenario=$1 bundle=$2 probe=$3 test_png=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A window that has not appeared after this long never will: the probe then
# ends the program, well before ctest's own limit.
probe() {
  "$probe" --timeout 10 "$@" >"$work/report" 2>"$work/stderr"
  echo "--- $scenario"; cat "$work/report"
  if [ -s "$work/stderr" ]; then echo "--- standard error"; cat "$work/stderr"; fi
}
expect() {
  grep -qxF "$1" "$work/report" || { echo "FAIL: expected \"$1\""; exit 1; }
}
expect_silence() {
  [ ! -s "$work/stderr" ] || { echo "FAIL: expected nothing on standard error"; exit 1; }
}
expect_peak_memory_below_mib() {
  local kib
  kib=$(sed -n 's/^peak-memory: \([0-9][0-9]*\) kB$/\1/p' "$work/report")
  [ -n "$kib" ] || { echo "FAIL: no peak memory reported"; exit 1; }
  [ "$kib" -lt $(($1 * 1024)) ] || { echo "FAIL: peak memory ${kib} kB, expected below $1 MiB"; exit 1; }
}
# A copy of the program in its own folder, with the bundle's libraries.
copy_program() {
  mkdir -p "$1"
  cp "$bundle/appshell" "$1/"
  ln -s "$bundle/lib" "$1/lib"
}

case $scenario in
  titlebar-gnome-shell)
    probe --wm "GNOME Shell" "$bundle/appshell"
    # The header bar: GTK draws the decorations itself.
    expect "decorations: client"
    expect "title: Tessarine" ;;
  titlebar-other-window-manager)
    probe --wm "GNOME Shell 2" "$bundle/appshell"
    expect "decorations: window-manager"
    expect "title: Tessarine"
    expect "size: 1280x720" ;;
  titlebar-nameless-window-manager)
    probe --wm-without-name "$bundle/appshell"
    expect "decorations: window-manager"
    expect "title: Tessarine"
    expect "size: 1280x720" ;;
  titlebar-no-window-manager)
    probe "$bundle/appshell"
    expect "decorations: window-manager"
    expect "title: Tessarine"
    expect "size: 1280x720" ;;
  icon-beside-executable)
    probe "$bundle/appshell"
    expect "icon: 64x64" ;;
  icon-through-symlink)
    mkdir "$work/elsewhere"
    ln -s "$bundle/appshell" "$work/elsewhere/appshell"
    probe "$work/elsewhere/appshell"
    expect "icon: 64x64" ;;
  icon-beside-symlink-ignored)
    copy_program "$work/app"
    mkdir "$work/links"
    ln -s "$work/app/appshell" "$work/links/appshell"
    cp "$bundle/app_icon.png" "$work/links/"
    probe "$work/links/appshell"
    expect "mapped: yes"
    expect "icon: none" ;;
  icon-missing)
    copy_program "$work/app"
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none"
    expect_silence ;;
  icon-unreadable)
    copy_program "$work/app"
    echo "not an image" >"$work/app/app_icon.png"
    # The shell asks for no error here; GTK may still log its own warning.
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none" ;;
  icon-fifo)
    copy_program "$work/app"
    # Opened for reading, it would wait for a writer that never comes.
    mkfifo "$work/app/app_icon.png"
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none"
    expect_silence ;;
  icon-directory)
    copy_program "$work/app"
    mkdir "$work/app/app_icon.png"
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none"
    expect_silence ;;
  icon-widest-accepted)
    copy_program "$work/app"
    "$test_png" "$work/app/app_icon.png" 1024 16
    probe "$work/app/appshell"
    expect "icon: 1024x16" ;;
  icon-too-wide)
    copy_program "$work/app"
    "$test_png" "$work/app/app_icon.png" 1025 16
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none"
    expect_silence ;;
  icon-too-tall)
    copy_program "$work/app"
    "$test_png" "$work/app/app_icon.png" 16 1025
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none"
    expect_silence ;;
  icon-oversized-image)
    copy_program "$work/app"
    # About a hundred bytes that declare 20000x20000 pixels: decoded, they
    # would take gigabytes.
    "$test_png" "$work/app/app_icon.png" 20000 20000 1
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none"
    expect_peak_memory_below_mib 200
    expect_silence ;;
  icon-largest-file-accepted)
    copy_program "$work/app"
    # A valid 16x16 image, padded to 4 MiB.
    "$test_png" "$work/app/app_icon.png" 16 16 16 $((4 * 1024 * 1024))
    probe "$work/app/appshell"
    expect "icon: 16x16" ;;
  icon-oversized-file)
    copy_program "$work/app"
    "$test_png" "$work/app/app_icon.png" 16 16 16 $((4 * 1024 * 1024 + 1))
    probe "$work/app/appshell"
    expect "mapped: yes"
    expect "icon: none"
    expect_silence ;;
  *)
    echo "unknown scenario: $scenario"; exit 2 ;;
esac
