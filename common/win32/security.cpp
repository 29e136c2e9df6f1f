/*
 * Copies a file's owner and DACL for reuse: read fills a descriptor the system allocates, then
 * builds a second, ownerless one pointing at the same DACL. The getters wrap either in
 * SECURITY_ATTRIBUTES once read has fully succeeded. The object must outlive the pointers it hands
 * out.
 */
#include "win32/security.h"

#include <aclapi.h>

#include "win32/system_errors.h"
#include "win32_calls.h"

namespace zel::win32 {
namespace {

Win32Calls& sys = win32_calls();

}  // namespace

OldFileSecurity::~OldFileSecurity() {
  if (descriptor_ != nullptr) sys.local_free(descriptor_);
}

HostStatus OldFileSecurity::read(HANDLE file) {
  PSID owner = nullptr;
  DWORD error = sys.get_security_info(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl_, nullptr, &descriptor_);
  // Success with read_ still false: both getters then give null.
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return {};
  if (error != ERROR_SUCCESS) return from_error(error);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!sys.get_security_descriptor_control(descriptor_, &control, &revision) ||
      !sys.initialize_security_descriptor(&dacl_only_, SECURITY_DESCRIPTOR_REVISION) ||
      !sys.set_security_descriptor_dacl(&dacl_only_, dacl_ != nullptr, dacl_, FALSE) ||
      !sys.set_security_descriptor_control(&dacl_only_, SE_DACL_PROTECTED, control & SE_DACL_PROTECTED))
    return last_error();
  read_ = true;
  return {};
}

// Both getters fill the same attributes_, so a later call changes what an earlier pointer shows.
SECURITY_ATTRIBUTES* OldFileSecurity::attributes(PSECURITY_DESCRIPTOR descriptor) {
  if (!read_) return nullptr;
  attributes_ = {sizeof attributes_, descriptor, FALSE};
  return &attributes_;
}

}  // namespace zel::win32
