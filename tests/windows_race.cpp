// Races the real programs as other programs on the same Windows machine would, for
// scripts/check-windows: a reader of the listing, a kill, a program that makes the listing
// itself, a scanner that opens the new listing. Its modes:
//   reader SECONDS PATH     opens PATH for reading over and over for SECONDS
//   kill DIR PROGRAM        ends PROGRAM a random moment after its new listing appears in DIR
//   create DIR PROGRAM      makes DIR's listing itself once PROGRAM's new listing appears
//   open-new DIR PROGRAM    opens PROGRAM's new listing as soon as it appears, as a scanner would
//   attrib PATH [LETTERS]   gives PATH exactly the attributes LETTERS (of R, H, S, A); prints them
// Each prints one line after "race: ", the program's exit status last ("exit N", or "killed"):
// a mark that a line the program left unended does not hide.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kKilled = 0xDEAD;  // no error number of the programs
constexpr char kCreatorBytes[] = "made by another program\r\n";
constexpr struct {
  char letter;
  DWORD attribute;
} kAttributes[] = {{'R', FILE_ATTRIBUTE_READONLY}, {'H', FILE_ATTRIBUTE_HIDDEN}, {'S', FILE_ATTRIBUTE_SYSTEM},
                   {'A', FILE_ATTRIBUTE_ARCHIVE}};

std::wstring widen(const char* text) {
  int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
  wide.pop_back();  // the terminating zero
  return wide;
}

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "windows_race: %s failed: error %lu\n", what, GetLastError());
  std::exit(1);
}

// The names of the new listings in `directory`: `.unpop.txt.` and more, in any letter case, as
// the file system matches patterns.
std::set<std::wstring> new_listings(const std::wstring& directory) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\.unpop.txt.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.insert(found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// The listing as a reader sees it without opening it: gone, or its size and time of writing.
struct ListingState {
  bool exists = false;
  ULONGLONG size = 0, written = 0;
  bool operator==(const ListingState&) const = default;
};
ListingState state_of(const std::wstring& listing) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(listing.c_str(), GetFileExInfoStandard, &data)) return {};
  return {true, (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
          (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime};
}

// A run of PROGRAM with this process's environment and handles, and the new listings that
// were in its directory before it started, so that one left by an earlier run is not taken
// for its own.
class Run {
 public:
  Run(const std::wstring& directory, const std::wstring& program)
      : directory_(directory), listing_(directory + L"\\unpop.txt"), listing_before_(state_of(listing_)),
        new_before_(new_listings(directory)) {
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_))
      give_up("CreateProcessW");
    CloseHandle(process_.hThread);
  }
  ~Run() { CloseHandle(process_.hProcess); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  bool listing_changed() const { return !(state_of(listing_) == listing_before_); }
  const std::wstring& listing() const { return listing_; }

  // The path of the new listing the program made; empty while it has made none.
  std::wstring new_listing() const {
    for (const std::wstring& name : new_listings(directory_))
      if (!new_before_.contains(name)) return directory_ + L"\\" + name;
    return {};
  }
  // Waits for the program's new listing; false when the program ended first.
  bool wait_for_new_listing() const {
    while (running())
      if (!new_listing().empty()) return true;
    return false;
  }

  bool kill() const { return TerminateProcess(process_.hProcess, kKilled) != 0; }

  // Waits for the end and prints `what` and the exit status; gives this helper's own.
  int report(const std::string& what, bool killed = false) const {
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    if (killed && status == kKilled) std::printf("\nrace: %skilled\n", what.c_str());
    else std::printf("\nrace: %sexit %lu\n", what.c_str(), status);
    return 0;
  }

 private:
  std::wstring directory_, listing_;
  ListingState listing_before_;
  std::set<std::wstring> new_before_;
  PROCESS_INFORMATION process_{};
};

// Counts how often the listing was missing, opened, and refused (held by a program).
int read_over_and_over(double seconds, const std::wstring& path) {
  unsigned long missing = 0, opened = 0, held = 0, other = 0;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      ++opened;
      continue;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) ++missing;
    else if (error == ERROR_SHARING_VIOLATION) ++held;
    else ++other;
  }
  std::printf("race: missing %lu opened %lu held %lu other %lu\n", missing, opened, held, other);
  return 0;
}

// Ends the program 0 to 4 ms after its new listing appears, at once where the listing
// changes before: the moment in which a replacement in two steps leaves no listing, or a
// backup not yet removed.
// (The delay is drawn before the wait: a random device can take milliseconds to start.)
int kill_at_random(const Run& run) {
  std::mt19937 random{std::random_device{}()};
  auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random));
  if (!run.wait_for_new_listing()) return run.report("no new listing ");
  auto end = Clock::now() + delay;
  while (Clock::now() < end && !run.listing_changed() && run.running()) {
  }
  return run.report("", run.kill());
}

// Makes the listing where there was none, while the program writes its own.
int create_meanwhile(const Run& run) {
  if (!run.wait_for_new_listing()) return run.report("no new listing ");
  HANDLE file =
      CreateFileW(run.listing().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return run.report("late ");  // the program's commit came first
  DWORD put = 0;
  if (!WriteFile(file, kCreatorBytes, sizeof kCreatorBytes - 1, &put, nullptr)) give_up("WriteFile");
  CloseHandle(file);
  return run.report("created ");
}

// Opens the new listing for reading, sharing everything, as soon as it lets itself be opened,
// and holds it until the program ends, as a slow scanner would.
int open_new_listing(const Run& run) {
  unsigned long refused = 0;
  HANDLE scanner = INVALID_HANDLE_VALUE;
  bool seen = false;
  while (scanner == INVALID_HANDLE_VALUE && run.running()) {
    std::wstring made = run.new_listing();
    if (made.empty()) continue;
    seen = true;
    scanner = CreateFileW(made.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (scanner == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) ++refused;
  }
  std::string what = seen ? "opened " + std::to_string(scanner != INVALID_HANDLE_VALUE) + " refused " +
                                std::to_string(refused) + " "
                          : "no new listing ";
  run.report(what);
  if (scanner != INVALID_HANDLE_VALUE) CloseHandle(scanner);
  return 0;
}

int attributes(const std::wstring& path, const char* letters) {
  if (letters != nullptr) {
    DWORD given = 0;
    for (const auto& [letter, attribute] : kAttributes)
      if (std::strchr(letters, letter) != nullptr) given |= attribute;
    if (!SetFileAttributesW(path.c_str(), given != 0 ? given : FILE_ATTRIBUTE_NORMAL)) give_up("SetFileAttributesW");
  }
  DWORD found = GetFileAttributesW(path.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) give_up("GetFileAttributesW");
  std::string shown;
  for (const auto& [letter, attribute] : kAttributes)
    if (found & attribute) shown.push_back(letter);
  std::printf("race: %s\n", shown.empty() ? "-" : shown.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "reader" && argc == 4) return read_over_and_over(std::atof(argv[2]), widen(argv[3]));
  if ((mode == "kill" || mode == "create" || mode == "open-new") && argc == 4) {
    Run run(widen(argv[2]), widen(argv[3]));
    if (mode == "kill") return kill_at_random(run);
    if (mode == "create") return create_meanwhile(run);
    return open_new_listing(run);
  }
  if (mode == "attrib" && (argc == 3 || argc == 4)) return attributes(widen(argv[2]), argc == 4 ? argv[3] : nullptr);
  std::fprintf(stderr, "usage: zel_windows_race reader SECONDS PATH | kill|create|open-new DIR PROGRAM |"
                       " attrib PATH [LETTERS]\n");
  return 2;
}
