// What a failing disk or device reports: the hosts tell it, and the program maps it to an
// error number (errors.h).
#pragma once

namespace zel {

enum class DeviceFailure {
  none,
  sharing_violation,
  write_protected,
  unknown_unit,
  out_of_paper,
  write_fault,
  not_ready,
  unknown_media,
  general,
};

}  // namespace zel
