#!/bin/sh
# Checks that the Windows host reaches the system only through its call table: of the names
# that the host's objects (those of common/win32/) leave to the linker, the table's own object
# names every call of the table and nothing else, and each other object names nothing but the
# C and C++ runtime and GetLastError (which reads what the last call left).
# Usage: win32_imports.sh NM TABLE_SOURCE OBJECTS
# OBJECTS is the library's objects, a CMake list (separated by ';'); those outside
# common/win32/ are passed over.
set -eu
nm=$1
table_source=$2
objects_list=$3

# The calls of the table: its initializers, one `::Name,` a line.
table=$(sed -n 's/^ *::\([A-Za-z0-9_]*\),$/\1/p' "$table_source" | sort -u)
[ -n "$table" ] || { echo "no calls found in $table_source"; exit 1; }
# The C++ runtime's names are mangled (_Z...); then its support, the C runtime's, and
# GetLastError, which reads what the last call left.
runtime='^(__imp_)?(_Z.*|__cxa_.*|__gxx_personality_.*|_Unwind_.*|___?chkstk(_ms)?'
runtime="$runtime|w?mem(chr|cmp|cpy|move|set)|(str|wcs)(len|cmp)|abort|GetLastError)\$"

failures=0
objects=0
IFS=';'
for object in $objects_list; do
  unset IFS
  case $object in */win32/*) ;; *) continue ;; esac
  objects=$((objects + 1))
  # A call made directly is an import (__imp_Name); the table takes each call's address, its
  # thunk (Name), and calls none.
  symbols=$("$nm" -u "$object")
  names=$(echo "$symbols" | awk '{ print $NF }' | grep -Ev "$runtime" | sort -u || :)
  case $object in
    */calls.cpp.obj)
      outside=$(echo "$names" | grep -vxF "$table" || :)
      missing=$(echo "$table" | grep -vxF "${names:-none}" || :)
      if [ -n "$missing" ]; then
        echo "$object does not name the table's calls:" $missing
        failures=$((failures + 1))
      fi
      ;;
    *) outside=$(echo "$names" | sed 's/^__imp_//') ;;
  esac
  if [ -n "$outside" ]; then
    echo "$object calls the system directly, not through Win32Calls:" $outside
    failures=$((failures + 1))
  fi
done
[ "$objects" -gt 1 ] || { echo "no objects of the Windows host among: $objects_list"; exit 1; }
[ "$failures" = 0 ] || exit 1
echo "$objects objects of the Windows host call the system through the table's $(echo "$table" | wc -l) calls alone"
