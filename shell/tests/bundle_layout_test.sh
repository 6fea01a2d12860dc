#!/usr/bin/env bash
# The application folder: the program, its icon, and the libraries it loads
# through its one run-time search path.
# Usage: bundle_layout_test.sh BUNDLE_DIR PLUGIN_LIST
# PLUGIN_LIST has one plugin a line: its name, its registration function and
# the file of the library that defines it, or "shell" where the shell does.
set -euo pipefail
bundle=$1 plugin_list=$2
fail() { echo "FAIL: $*"; exit 1; }

plugin_libraries=() plugin_functions=() shell_functions=()
while read -r name function library; do
  if [ "$library" = shell ]; then
    shell_functions+=("$function")
  else
    plugin_libraries+=("$library")
    plugin_functions+=("$function")
  fi
done <"$plugin_list"
[ ${#plugin_libraries[@]} -gt 0 ] || fail "no plugin libraries in $plugin_list"
[ ${#shell_functions[@]} -gt 0 ] || fail "no registration of the shell's own in $plugin_list"

[ -x "$bundle/appshell" ] || fail "no bundle/appshell"
[ "$(head -c 8 "$bundle/app_icon.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || fail "bundle/app_icon.png is not a PNG"

dynamic=$(readelf -d "$bundle/appshell")
search_paths=$(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" | sed 's/.*\[\(.*\)\]/\1/')
[ "$search_paths" = '$ORIGIN/lib' ] || fail "search path is '$search_paths', not '\$ORIGIN/lib'"

for library in libflutter_linux_gtk.so "${plugin_libraries[@]}" libsentry.so; do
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
for library in libflutter_linux_gtk.so libsentry.so "${plugin_libraries[@]}"; do
  grep -qF "$library => $bundle/lib/$library" <<<"$resolved" \
    || fail "$library is not loaded from bundle/lib"
done

# Each plugin library offers its registration function.
for i in "${!plugin_libraries[@]}"; do
  library=${plugin_libraries[$i]} function=${plugin_functions[$i]}
  grep -qw "$function" <<<"$(nm -D --defined-only "$bundle/lib/$library")" \
    || fail "$library does not export $function"
done
# The shell's own empty registrations stay inside the program.
exported=$(nm -D --defined-only "$bundle/appshell")
for function in "${shell_functions[@]}"; do
  if grep -qw "$function" <<<"$exported"; then fail "appshell exports $function"; fi
done
echo "bundle layout ok"
