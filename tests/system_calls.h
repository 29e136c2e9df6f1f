// Failing system calls under the real POSIX host: while a SystemCalls lives, chosen entries
// of the host's call table fail as a test asks, and the table is put back afterwards.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "posix_calls.h"

namespace zel::testing {

class SystemCalls {
  template <auto Call>
  using CallType = std::remove_reference_t<decltype(std::declval<PosixCalls&>().*Call)>;

 public:
  SystemCalls() : saved_(posix_calls()) { real_ = saved_; }
  ~SystemCalls() { posix_calls() = saved_; }
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;

  // The system's own calls, for a replacement that fails only at times.
  static const PosixCalls& real() { return real_; }
  // Puts the system's own calls back in every entry.
  void restore() { posix_calls() = real_; }

  // Calls of `Call` fail with `error`: `times` of them (0: all) from the nth on (1: the
  // next), counting only calls whose first argument, where it is a path, contains `path_part`.
  template <auto Call>
  void fail(int error, int nth = 1, int times = 1, std::string path_part = "") {
    Fault& fault = fault_of<Call>();
    fault = Fault{error, nth, times, 0, std::move(path_part)};
    posix_calls().*Call = &Failing<CallType<Call>>::template call<Call>;
  }
  // Puts a function of the test's in place of `Call`.
  template <auto Call>
  void replace(CallType<Call> function) {
    posix_calls().*Call = function;
  }

 private:
  struct Fault {
    int error = 0, nth = 1, times = 1, seen = 0;
    std::string path_part;
  };
  template <auto Call>
  static Fault& fault_of() {
    static Fault fault;
    return fault;
  }

  template <typename Function>
  struct Failing;
  template <typename Result, typename First, typename... Rest>
  struct Failing<Result (*)(First, Rest...)> {
    template <auto Call>
    static Result call(First first, Rest... rest) {
      Fault& fault = fault_of<Call>();
      bool counted = true;
      if constexpr (std::is_same_v<First, const char*>)
        counted = fault.path_part.empty() || std::strstr(first, fault.path_part.c_str()) != nullptr;
      if (counted) {
        int at = ++fault.seen - fault.nth;
        if (at >= 0 && (fault.times == 0 || at < fault.times)) {
          errno = fault.error;
          if constexpr (std::is_pointer_v<Result>) return nullptr;
          else return static_cast<Result>(-1);
        }
      }
      return (real_.*Call)(first, rest...);
    }
  };

  PosixCalls saved_;
  static inline PosixCalls real_{};
};

}  // namespace zel::testing
