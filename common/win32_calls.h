// The system calls of the Windows host, reached through one table, so that a test can put a
// failing call in place of any of them (it sets the last error, as the system would) and see
// what the host's own code makes of the failure. The table starts out with the system's own.
// The host calls the system through this table alone (a test checks its objects' imports);
// only GetLastError, which reads what the last call left, is called directly.
#pragma once

#include <windows.h>
#include <aclapi.h>

namespace zel {

struct Win32Calls {
  HANDLE(WINAPI* create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* write_file)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* close_handle)(HANDLE);
  BOOL(WINAPI* flush_file_buffers)(HANDLE);
  DWORD(WINAPI* get_file_type)(HANDLE);
  DWORD(WINAPI* get_file_attributes)(LPCWSTR);
  BOOL(WINAPI* set_file_information)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  DWORD(WINAPI* get_final_path)(HANDLE, LPWSTR, DWORD, DWORD);
  DWORD(WINAPI* get_security_info)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                   PSECURITY_DESCRIPTOR*);
  BOOL(WINAPI* delete_file)(LPCWSTR);
  HANDLE(WINAPI* find_first_file)(LPCWSTR, LPWIN32_FIND_DATAW);
  BOOL(WINAPI* find_next_file)(HANDLE, LPWIN32_FIND_DATAW);
  BOOL(WINAPI* find_close)(HANDLE);
  BOOL(WINAPI* get_console_mode)(HANDLE, LPDWORD);
  BOOL(WINAPI* set_console_mode)(HANDLE, DWORD);
  BOOL(WINAPI* get_screen_buffer_info)(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO);
  BOOL(WINAPI* flush_console_input)(HANDLE);
  BOOL(WINAPI* read_console_input)(HANDLE, PINPUT_RECORD, DWORD, LPDWORD);
  HANDLE(WINAPI* get_std_handle)(DWORD);
  BOOL(WINAPI* set_console_ctrl_handler)(PHANDLER_ROUTINE, BOOL);
  PVOID(WINAPI* add_vectored_exception_handler)(ULONG, PVECTORED_EXCEPTION_HANDLER);
  ULONG(WINAPI* remove_vectored_exception_handler)(PVOID);
  VOID(WINAPI* sleep)(DWORD);
  HANDLE(WINAPI* get_current_process)();
  BOOL(WINAPI* terminate_process)(HANDLE, UINT);
  DWORD(WINAPI* get_environment_variable)(LPCWSTR, LPWSTR, DWORD);
  int(WINAPI* multi_byte_to_wide_char)(UINT, DWORD, LPCCH, int, LPWSTR, int);
  int(WINAPI* wide_char_to_multi_byte)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
  DWORD(WINAPI* format_message)(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list*);
  int(WINAPI* compare_string_ordinal)(LPCWCH, int, LPCWCH, int, BOOL);
  BOOL(WINAPI* get_security_descriptor_control)(PSECURITY_DESCRIPTOR, PSECURITY_DESCRIPTOR_CONTROL, LPDWORD);
  BOOL(WINAPI* initialize_security_descriptor)(PSECURITY_DESCRIPTOR, DWORD);
  BOOL(WINAPI* set_security_descriptor_dacl)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
  BOOL(WINAPI* set_security_descriptor_control)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                                SECURITY_DESCRIPTOR_CONTROL);
  HLOCAL(WINAPI* local_free)(HLOCAL);
};

// The table in use.
Win32Calls& win32_calls();

}  // namespace zel
