#!/usr/bin/env bash
# The application folder: the program, its icon, and the libraries it loads
# through its one run-time search path.
# Usage: bundle_layout_test.sh BUNDLE_DIR
set -euo pipefail
bundle=$1
fail() { echo "FAIL: $*"; exit 1; }

[ -x "$bundle/appshell" ] || fail "no bundle/appshell"
[ "$(head -c 8 "$bundle/app_icon.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || fail "bundle/app_icon.png is not a PNG"

dynamic=$(readelf -d "$bundle/appshell")
search_paths=$(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" | sed 's/.*\[\(.*\)\]/\1/')
[ "$search_paths" = '$ORIGIN/lib' ] || fail "search path is '$search_paths', not '\$ORIGIN/lib'"

for library in libflutter_linux_gtk.so libdesktop_drop_plugin.so \
    libflutter_secure_storage_linux_plugin.so libmedia_kit_libs_linux_plugin.so \
    libmedia_kit_video_plugin.so libscreen_retriever_plugin.so \
    liburl_launcher_linux_plugin.so libvolume_controller_plugin.so \
    libwindow_manager_plugin.so libsentry.so; do
  grep -qF "(NEEDED)             Shared library: [$library]" <<<"$dynamic" \
    || fail "appshell does not load $library"
  [ -f "$bundle/lib/$library" ] || fail "bundle/lib/$library is missing"
  # The folder may be moved: no library searches a fixed folder.
  runpath=$(readelf -d "$bundle/lib/$library" | grep -E '\((RPATH|RUNPATH)\)' \
    | sed 's/.*\[\(.*\)\]/\1/' | tr ':' '\n' || true)
  if grep -q '^/' <<<"$runpath"; then fail "$library searches a fixed folder: $runpath"; fi
done
grep -qF "Shared library: [libz.so.1]" <<<"$dynamic" || fail "appshell does not load zlib"

# Every library resolves, from the bundle alone.
resolved=$(ldd "$bundle/appshell")
missing=$(grep 'not found' <<<"$resolved" || true)
[ -z "$missing" ] || fail "unresolved libraries: $missing"
for library in libflutter_linux_gtk.so libsentry.so liburl_launcher_linux_plugin.so; do
  grep -qF "$library => $bundle/lib/$library" <<<"$resolved" \
    || fail "$library is not loaded from bundle/lib"
done

# Each plugin library offers its registration function.
check_export() {
  grep -qw "$2" <<<"$(nm -D --defined-only "$bundle/lib/$1")" || fail "$1 does not export $2"
}
check_export libdesktop_drop_plugin.so desktop_drop_plugin_register_with_registrar
check_export libflutter_secure_storage_linux_plugin.so flutter_secure_storage_linux_plugin_register_with_registrar
check_export libmedia_kit_libs_linux_plugin.so media_kit_libs_linux_plugin_register_with_registrar
check_export libmedia_kit_video_plugin.so media_kit_video_plugin_register_with_registrar
check_export libscreen_retriever_plugin.so screen_retriever_plugin_register_with_registrar
check_export liburl_launcher_linux_plugin.so url_launcher_plugin_register_with_registrar
check_export libvolume_controller_plugin.so volume_controller_plugin_register_with_registrar
check_export libwindow_manager_plugin.so window_manager_plugin_register_with_registrar
# The shell's own empty registration for the crash-reporting plugin stays
# inside the program.
if grep -qw sentry_flutter_plugin_register_with_registrar \
    <<<"$(nm -D --defined-only "$bundle/appshell")"; then
  fail "appshell exports sentry_flutter_plugin_register_with_registrar"
fi
echo "bundle layout ok"
