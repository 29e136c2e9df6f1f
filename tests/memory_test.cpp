// Memory that the machine refuses: the real programs under an address-space limit (RLIMIT_AS),
// swept from the least limit at which the system can start them up to where the run no longer
// feels it; and runs in which one allocation after another is refused. Either way a program
// ends as it does with memory enough, or with "Out of memory" (7) reported on the standard
// output; never by a signal (an abort is 134). The listing is the old one or the complete new
// one, and nothing is left beside it. Below that least limit only the system can report: its
// loader gives up before the program runs (status 127).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <string_view>

#include "child.h"
#include "drive.h"
#include "program.h"
#include "reorder.h"
#include "tally.h"
#include "tallyrpt.h"

namespace zel::testing {
namespace {

// The allocations of a run in a child process of the test, counted from its start, and the
// one of them to refuse (0: none), in memory that the child shares with the test.
struct Allocations {
  bool counting = false;
  long made = 0;
  long refused = 0;
};
Allocations* allocations = nullptr;

}  // namespace
}  // namespace zel::testing


#ifndef ZEL_SANITIZE  // the sanitizer has an operator new of its own
namespace zel::testing {
namespace {
bool refuse_allocation() {
  if (allocations == nullptr || !allocations->counting) return false;
  return ++allocations->made == allocations->refused;
}
}  // namespace
}  // namespace zel::testing

// The standard operator new, but for the allocation that a test refuses.
void* operator new(std::size_t size) {
  for (;;) {
    if (!zel::testing::refuse_allocation())
      if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#endif

namespace zel::testing {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kKiB = 1024;
constexpr rlim_t kStep = 8 * kKiB;
// The sweep ends where this many limits in a row give the result of the run without a limit.
constexpr int kSettledSteps = 32;
constexpr rlim_t kMostSwept = 8 * 1024 * kKiB;
// A limit at which the programs surely start, and the status of one that the loader could not.
constexpr rlim_t kRoomy = 256 * 1024 * kKiB;
constexpr int kNotStarted = 127;
constexpr int kLoaderCrashSteps = 2;
constexpr int kOutOfMemory = 7;
constexpr char kOld[] = " 7 OLD.ZIP\r\n";

const std::regex kOutOfMemoryReport("\r\nOut of memory in module (TALLYRPT|RANKLST ) at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
// A refusal after the report, in the making of the diagnostic line, is told on that line.
const std::regex kOutOfMemoryTold("\r\nOut of memory in module (TALLYRPT|RANKLST ) at address [0-9A-F]{4}:[0-9A-F]{4}\r\n|"
                                  "\n(tallyrpt|ranklst): [^\n]*out of memory[^\n]*\n");

std::string listing_of(int lines) {
  std::string listing;
  for (int i = 0; i < lines; ++i)
    listing.append(" ").append(std::to_string(i % 13)).append(" FILE").append(std::to_string(10000 + i)).append(".ZIP\r\n");
  return listing;
}

std::string log_of_distinct_names(int names) {
  std::string log;
  for (int i = 0; i < names; ++i) log.append("(D),d,t,u,FILE").append(std::to_string(10000 + i)).append(".ZIP,1,2,3\r\n");
  return log;
}

struct Case {
  const char* what;
  const char* program;  // the executable
  std::string_view module_name;
  std::int32_t pool_capacity;
  void (*phases)(Program&);
  std::string listing;  // the old one
  std::string log;      // the example's when empty
};

struct Result {
  int status;  // the exit status, or 128 + the signal that ended the run
  std::string listing;
  std::size_t entries;  // in C:\ZEL
  std::string output;
};

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef ZEL_SANITIZE
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit, and it has an "
                    "operator new of its own";
#endif
#ifdef ZEL_COVERAGE
    GTEST_SKIP() << "a coverage build writes its counts at the exit, with memory of its own that the limit refuses";
#endif
  }

  // A fresh copy of the example drive, with the case's listing and log.
  void arrange(const Case& c) const {
    fs::remove_all(drive.path("ZEL"));
    fs::copy(EXAMPLE_DIR, drive.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (!c.log.empty()) drive.write("ZEL/DOWNLOAD.TXT", c.log);
    drive.write("ZEL/UNPOP.TXT", c.listing);
  }
  Result result(int status) const {
    return {status, drive.read("ZEL/UNPOP.TXT"), drive.entries("ZEL"), drive.read("output")};
  }

  // The executable, under an address-space limit of `limit` bytes (0: none).
  Result run_limited(const Case& c, rlim_t limit) const {
    arrange(c);
    ChildSetup setup;
    setup.output = drive.path("output").string();
    if (limit != 0) setup.limits[RLIMIT_AS] = limit;
    return result(run_child(c.program, setup));
  }

  // The least limit at which the program gets past the system's loader. Just above the
  // address space the loader needs, the loader itself may crash rather than end with 127
  // (glibc 2.41's, with a few KiB short of what it maps): a signal there, no more than
  // kLoaderCrashSteps above a 127, is the loader's too.
  rlim_t least_limit_to_start(const Case& c) const {
    auto not_started = [](int status) { return status == kNotStarted || status >= 128; };
    rlim_t low = 0, high = kRoomy;  // the loader fails at low, not at high
    while (high - low > kStep) {
      rlim_t middle = (low + high) / 2 / kStep * kStep;
      (not_started(run_limited(c, middle).status) ? low : high) = middle;
    }
    int crashes = 0;
    for (rlim_t limit = high - kStep; limit > 0 && run_limited(c, limit).status >= 128; limit -= kStep) ++crashes;
    EXPECT_LE(crashes, kLoaderCrashSteps) << c.what << ": crashes below " << high / kKiB << " KiB";
    return high;
  }

  // The program's main in a child process of this test, with the allocation `refused` of the
  // run refused (0: none); its allocations are counted in `allocations->made`.
  Result run_refusing(const Case& c, long refused) const {
    arrange(c);
    *allocations = {false, 0, refused};
    return result(run_in_child(drive.path("output").string(), [&] {
      char name[] = "program";
      char* argv[] = {name, nullptr};
      allocations->counting = true;
      int status = run_main(1, argv, ProgramInfo{"program", "", ""}, c.module_name, c.pool_capacity, c.phases);
      allocations->counting = false;
      return status;
    }));
  }

  TempDrive drive;
};

// No limit is set here, so a coverage build's counts have their memory: the child writes them
// before it ends.
class MemoryRefusedTest : public MemoryTest {
 protected:
  void SetUp() override {
#ifdef ZEL_SANITIZE
    GTEST_SKIP() << "the sanitizer has an operator new of its own";
#endif
    void* shared = mmap(nullptr, sizeof(Allocations), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    allocations = new (shared) Allocations;
  }
  void TearDown() override {
    if (allocations != nullptr) munmap(allocations, sizeof(Allocations));
    allocations = nullptr;
  }
};

const Case kTallyrptOnTheExample{"tallyrpt on the example drive", TALLYRPT_EXE, kTallyrptModule, kTallyrptPool,
                                 run_tallyrpt, kOld, ""};
const Case kTallyrptOutgrowingThePool{"tallyrpt on a log that outgrows the text pool", TALLYRPT_EXE, kTallyrptModule,
                                      kTallyrptPool, run_tallyrpt, kOld, log_of_distinct_names(5000)};
const Case kRanklstOnAListing{"ranklst on a listing", RANKLST_EXE, kRanklstModule, kRanklstPool, run_ranklst,
                              listing_of(300), ""};
const Case kRanklstOutgrowingThePool{"ranklst on a listing that outgrows the text pool", RANKLST_EXE, kRanklstModule,
                                     kRanklstPool, run_ranklst, listing_of(4000), ""};

TEST_F(MemoryTest, EveryLimitEndsTheRunAsWithoutOneOrWithOutOfMemory) {
  for (const Case* c : {&kTallyrptOnTheExample, &kTallyrptOutgrowingThePool, &kRanklstOnAListing,
                        &kRanklstOutgrowingThePool}) {
    const Result free = run_limited(*c, 0);
    ASSERT_TRUE(free.status == 0 || free.status == 14) << c->what << ": " << free.status;
    const rlim_t least = least_limit_to_start(*c);
    int out_of_memory = 0, settled = 0;
    rlim_t limit = least;
    for (; settled < kSettledSteps && limit < least + kMostSwept; limit += kStep) {
      std::string at = std::string(c->what) + ", limit " + std::to_string(limit / kKiB) + " KiB";
      Result limited = run_limited(*c, limit);
      EXPECT_TRUE(limited.status == free.status || limited.status == kOutOfMemory) << at << ": " << limited.status;
      EXPECT_TRUE(limited.listing == c->listing || limited.listing == free.listing) << at;
      EXPECT_EQ(limited.entries, free.entries) << at << ": something left beside the listing";
      if (limited.status == kOutOfMemory) {
        ++out_of_memory;
        EXPECT_TRUE(std::regex_search(limited.output, kOutOfMemoryReport)) << at << ": " << limited.output;
        EXPECT_EQ(limited.listing, c->listing) << at;
      }
      settled = limited.status == free.status && limited.listing == free.listing ? settled + 1 : 0;
      if (HasFailure()) return;  // one limit's failures say it all
    }
    EXPECT_EQ(settled, kSettledSteps) << c->what << ": no settled result up to " << limit / kKiB << " KiB";
    EXPECT_GT(out_of_memory, 0) << c->what << ": the sweep from " << least / kKiB << " KiB never ran out of memory";
  }
}

TEST_F(MemoryRefusedTest, EachRefusedAllocationEndsTheRunWithOutOfMemory) {
  for (const Case* c : {&kTallyrptOnTheExample, &kTallyrptOutgrowingThePool, &kRanklstOnAListing}) {
    const Result free = run_refusing(*c, 0);
    ASSERT_TRUE(free.status == 0 || free.status == 14) << c->what << ": " << free.status;
    const long made = allocations->made;
    for (long refused = 1; refused <= made; ++refused) {
      std::string at = std::string(c->what) + ", allocation " + std::to_string(refused) + " of " + std::to_string(made);
      Result limited = run_refusing(*c, refused);
      // Refused after the failure that the run meets anyway, the status is that failure's.
      EXPECT_TRUE(limited.status == kOutOfMemory || (free.status != 0 && limited.status == free.status))
          << at << ": " << limited.status;
      // Refused after the commit (syncing the folder), the new listing is in place.
      EXPECT_TRUE(limited.listing == c->listing || limited.listing == free.listing) << at;
      EXPECT_EQ(limited.entries, free.entries) << at << ": something left beside the listing";
      EXPECT_TRUE(std::regex_search(limited.output, kOutOfMemoryTold)) << at << ": " << limited.output;
      if (HasFailure()) return;  // one allocation's failures say it all
    }
  }
}

}  // namespace
}  // namespace zel::testing
