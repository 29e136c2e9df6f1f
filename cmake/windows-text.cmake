# Makes a text file of the Windows zip, with CR LF line ends, at build time:
#   cmake -DINPUT=file -DOUTPUT=file.txt -P windows-text.cmake
#   cmake -DINPUT=page.1 -DOUTPUT=page.txt -DMANDOC=/usr/bin/mandoc -P windows-text.cmake
#     a manual page rendered as plain text, without the backspaces of its bold and underline
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -T ascii "${INPUT}" OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mandoc failed on ${INPUT}: ${status}")
  endif()
  string(ASCII 8 backspace)
  string(REGEX REPLACE ".${backspace}" "" text "${text}")
else()
  file(READ "${INPUT}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
