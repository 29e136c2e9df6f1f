# Makes one file of the Debian package's documentation, at build time:
#   cmake -DDOC=copyright -DINPUT=LICENSE -DOUTPUT=copyright -DPACKAGE=name
#         -DMAINTAINER="Name <address>" -P debian-docs.cmake
#     the machine-readable copyright file, with the license's holder and text
#   cmake -DDOC=changelog -DINPUT=CHANGELOG.md -DOUTPUT=changelog.gz -DPACKAGE=name
#         -DMAINTAINER="Name <address>" -P debian-docs.cmake
#     CHANGELOG.md as a Debian changelog ("## VERSION (DATE)" entries of "- " items)
#   cmake -DDOC=manual -DINPUT=page.1 -DOUTPUT=page.1.gz -P debian-docs.cmake
# Compressed files are made with gzip -9n, which keeps neither a name nor a time, so that
# the same sources make the same package.

function(write_gzipped text)
  file(WRITE "${OUTPUT}.text" "${text}")
  execute_process(COMMAND gzip -9n -c "${OUTPUT}.text" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
  file(REMOVE "${OUTPUT}.text")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${INPUT}: ${status}")
  endif()
endfunction()

if(DOC STREQUAL "copyright")
  file(READ "${INPUT}" license)
  if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)")
    message(FATAL_ERROR "${INPUT} names no holder")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  # The text from its first paragraph of terms, each line indented, an empty one as " .".
  string(FIND "${license}" "Permission" terms)
  string(SUBSTRING "${license}" ${terms} -1 license)
  string(STRIP "${license}" license)
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license "${license}")
  file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PACKAGE}
Upstream-Contact: ${MAINTAINER}

Files: *
Copyright: ${holder}
License: MIT
 ${license}
")
elseif(DOC STREQUAL "changelog")
  file(READ "${INPUT}" markdown)
  string(REPLACE ";" "\\;" markdown "${markdown}")
  string(REPLACE "\n" ";" lines "${markdown}")
  set(changelog "")
  set(date "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\((.+)\\)$")
      if(date)
        string(APPEND changelog "\n -- ${MAINTAINER}  ${date} 00:00:00 +0000\n\n")
      endif()
      set(date "${CMAKE_MATCH_2}")
      string(APPEND changelog "${PACKAGE} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    elseif(date AND line MATCHES "^- (.*)$")
      string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    elseif(date AND line MATCHES "^  (.*)$")
      string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    elseif(date AND NOT line STREQUAL "")
      message(FATAL_ERROR "${INPUT}: neither an item nor a version: ${line}")
    endif()
  endforeach()
  if(NOT date)
    message(FATAL_ERROR "${INPUT} names no version")
  endif()
  string(APPEND changelog "\n -- ${MAINTAINER}  ${date} 00:00:00 +0000\n")
  write_gzipped("${changelog}")
elseif(DOC STREQUAL "manual")
  file(READ "${INPUT}" page)
  write_gzipped("${page}")
else()
  message(FATAL_ERROR "DOC is copyright, changelog or manual, not '${DOC}'")
endif()
