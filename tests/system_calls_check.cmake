# Checks that the POSIX host calls the system only through its table (posix_calls.h): the
# functions that the host's objects leave for the linker to find must be the project's own,
# the C++ runtime's or a pure library function of the list below. And the table's object,
# the one place that names the system's calls, must call exactly the functions its entries
# are named after.
#   cmake -DNM=nm -DOBJECTS="a.o;b.o" -DTABLE=posix_calls.h -P system_calls_check.cmake
cmake_minimum_required(VERSION 3.20)

# Library functions that reach no system: memory and strings, errno, a scan of a string (by
# the name of its C99 or, from glibc 2.38, its C23 form) and the pure helpers of signal sets.
# The C++ runtime (the standard library, allocation, exceptions, unwinding) and the
# instrumentation of a sanitizer or coverage build are matched by their prefixes.
set(pure_functions
  bcmp memchr memcmp memcpy memmove memset strcmp strlen strerror free __errno_location __isoc99_sscanf
  __isoc23_sscanf
  sigaddset sigemptyset sigfillset __libc_current_sigrtmin __libc_current_sigrtmax
  _GLOBAL_OFFSET_TABLE_ __dso_handle __stack_chk_fail _Unwind_Resume __gxx_personality_v0)
# (A mangled name of the standard library starts S and a letter: St std::, Sa std::allocator,
# Sb, Ss, Si, So, Sd the strings and streams.)
set(runtime_prefixes
  "^(_ZN?K?S[tabsiod]|_ZT[VIS]|_Zn[wa]|_Zd[la]|__cxa_|__asan_|__ubsan_|__sanitizer_|__lsan_|__gcov_)")
# Entries whose name is not the function that fills them.
set(entry_function_window_size ioctl)
set(entry_function_fcntl_getfd fcntl)
set(entry_function_exit_at_once _exit)

function(symbols object option out)
  execute_process(COMMAND ${NM} ${option} -P ${object} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} cannot read ${object}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${listing}")
  list(TRANSFORM names STRIP)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

list(REMOVE_ITEM OBJECTS "")
set(project_symbols "")
set(host_objects "")
foreach(object IN LISTS OBJECTS)
  symbols("${object}" --defined-only defined)
  list(APPEND project_symbols ${defined})
  if(object MATCHES "/posix/calls\\.cpp\\.o(bj)?$")
    set(table_object ${object})
  elseif(object MATCHES "/posix/[^/]+\\.o(bj)?$|/posix_attributes\\.cpp\\.o(bj)?$")
    list(APPEND host_objects ${object})
  endif()
endforeach()
if(NOT table_object OR NOT host_objects)
  message(FATAL_ERROR "The POSIX host's objects are not among those given: ${OBJECTS}")
endif()

file(READ ${TABLE} table)
string(REGEX MATCHALL "\\(\\*[a-z_0-9]+\\)\\(" entries "${table}")
list(TRANSFORM entries REPLACE "\\(\\*([a-z_0-9]+)\\)\\(" "\\1")
set(table_functions "")
foreach(entry IN LISTS entries)
  if(DEFINED entry_function_${entry})
    list(APPEND table_functions ${entry_function_${entry}})
  else()
    list(APPEND table_functions ${entry})
  endif()
endforeach()

# The functions of `object` that are neither the project's nor pure.
function(system_functions object out)
  symbols("${object}" -u called)
  set(found "")
  foreach(name IN LISTS called)
    if(NOT name IN_LIST project_symbols AND NOT name IN_LIST pure_functions AND NOT name MATCHES "${runtime_prefixes}")
      list(APPEND found ${name})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(faults "")
foreach(object IN LISTS host_objects)
  system_functions(${object} called)
  get_filename_component(name ${object} NAME)
  foreach(function IN LISTS called)
    if(function IN_LIST table_functions)
      list(APPEND faults "${name} calls ${function} directly, not through its entry in the table")
    else()
      list(APPEND faults "${name} calls ${function}, which the table does not hold")
    endif()
  endforeach()
endforeach()

system_functions(${table_object} filled)
foreach(function IN LISTS filled)
  if(NOT function IN_LIST table_functions)
    list(APPEND faults "the table's object calls ${function}, which no entry is named after")
  endif()
endforeach()
foreach(function IN LISTS table_functions)
  if(NOT function IN_LIST filled)
    list(APPEND faults "the entry for ${function} is not filled with the system's ${function}")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " report)
  message(FATAL_ERROR "System calls outside the table:\n  ${report}")
endif()
list(LENGTH host_objects count)
list(LENGTH table_functions entry_count)
message(STATUS "${count} objects of the POSIX host call the system only through the table's ${entry_count} entries")
