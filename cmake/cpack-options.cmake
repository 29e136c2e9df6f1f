# Read by cpack as it makes a package. The files' times in the package are those of the
# newest entry of CHANGELOG.md, unless SOURCE_DATE_EPOCH names another, so that the same
# sources make the same package whenever they are built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(STRINGS "${CPACK_ZEL_CHANGELOG}" newest REGEX "^## [^ ]+ \\(.+\\)$" LIMIT_COUNT 1)
  string(REGEX REPLACE "^## [^ ]+ \\((.+)\\)$" "\\1" date "${newest}")
  execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the newest date of ${CPACK_ZEL_CHANGELOG} is not one: '${date}'")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
