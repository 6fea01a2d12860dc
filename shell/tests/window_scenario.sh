#!/usr/bin/env bash
# Starts appshell in one scenario under window_probe and checks what the X
# server shows of its main window.
# Usage: window_scenario.sh SCENARIO BUNDLE_DIR WINDOW_PROBE
set -euo pipefail
scenario=$1 bundle=$2 probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

probe() {
  "$probe" "$@" >"$work/report" 2>"$work/stderr"
  echo "--- $scenario"; cat "$work/report"
  if [ -s "$work/stderr" ]; then echo "--- standard error"; cat "$work/stderr"; fi
}
expect() {
  grep -qxF "$1" "$work/report" || { echo "FAIL: expected \"$1\""; exit 1; }
}
expect_silence() {
  [ ! -s "$work/stderr" ] || { echo "FAIL: expected nothing on standard error"; exit 1; }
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
  *)
    echo "unknown scenario: $scenario"; exit 2 ;;
esac
