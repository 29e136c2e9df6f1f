/*
 * Builds the one-line account of a fatal error from the program's name, the file concerned and a
 * cause. The full form asks the host for the machine's path and the system's reason, and allocates
 * strings on the way. The short form uses the same name and cause helpers but builds its line in
 * place, for when memory has run out.
 */
#include "diagnostic.h"

#include <algorithm>

namespace zel {
namespace {

// What went wrong when no system said it.
std::string_view plain_cause(int error_number) {
  // Numbers without a wording here fall back to message_text, so 57 gives "Device I/O error".
  switch (error_number) {
    case kIllegalFunctionCall: return "an item is longer than 32,767 bytes";
    case kOverflow: return "a number is too large";
    case kOutOfMemory: return "out of memory";
    case kDivisionByZero: return "division by zero";
    case kOutOfStringSpace: return "the text storage is full";
    case kFileNotFound: return "no such file";
    case kFileAlreadyOpen: return "the file is open already";
    case kDiskFull: return "the disk is full";
    case kInputPastEndOfFile: return "the data ends inside a record";
    case kBadFileName: return "not a DOS file name";
    case kTooManyFiles: return "too many files open";
    case kDeviceUnavailable: return "the drive names no directory";
    case kPermissionDenied: return "permission denied";
    case kPathFileAccessError: return "the file cannot be used so";
    case kPathNotFound: return "a directory of the path does not exist";
    default: return message_text(error_number);
  }
}

// The program's name is its module's, in lower case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Without a blank, find gives npos and substr keeps the whole name.
std::string_view program_of(std::string_view module_name) { return module_name.substr(0, module_name.find(' ')); }

// "C:\ZEL\UNPOP.TXT (/srv/zel/UNPOP.TXT)", or the DOS path alone where the machine has no name for it.
std::string both_names(std::string_view dos_path, const std::optional<HostPath>& path, Host& host) {
  std::string names(dos_path);
  if (path) {
    if (std::string machine = host.machine_path(*path); !machine.empty()) names += " (" + machine + ")";
  }
  return names;
}

}  // namespace

std::string diagnostic_line(std::string_view module_name, int error_number, const FailureSubject& subject,
                            const OpenFile* reading, Host& host) {
  std::string line(program_of(module_name));
  std::transform(line.begin(), line.end(), line.begin(), lower);
  line += ": ";
  if (!subject.dos_path.empty()) {
    line += both_names(subject.dos_path, subject.path, host) + ": ";
    // A lock is tested before the system code, so it gets this fixed wording even when a code came
    // with it.
    if (subject.host_error == HostError::locked)
      line += "in use by another program (locked)";
    else if (subject.system_code != 0)
      line += host.system_reason(subject.system_code);
    else
      line += plain_cause(error_number);
  } else {
    // No file operation failed here, so the file being read is only context and follows the cause.
    line += plain_cause(error_number);
    if (reading != nullptr) line += " while reading " + both_names(reading->full_path, reading->host_path, host);
  }
  line += kErrorLineEnd;
  return line;
}

ShortDiagnosticLine::ShortDiagnosticLine(std::string_view module_name, int error_number) {
  // Each letter is lowered in a local char and appended as a one-byte view, so no std::string is
  // made.
  for (char c : program_of(module_name)) {
    char name = lower(c);
    append({&name, 1});
  }
  append(": ");
  append(plain_cause(error_number));
  append(" (out of memory for more)");
  append(kErrorLineEnd);
}

}  // namespace zel
