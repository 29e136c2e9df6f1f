// The item reader on any bytes: every item of a file read, one read operation each.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks.h"
#include "program.h"

// Puts the input in a file in memory, reads it item by item to its end, then checks the status,
// the item count and what the run left held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  fuzzing::MemoryHost host;
  host.files["C:\\ZEL\\DATA.TXT"] = std::string(reinterpret_cast<const char*>(data), size);
  constexpr std::int32_t kPool = 43338;
  std::size_t items = 0;
  int status = Program(kTallyrptModule, kPool, host).run([&](Program& program) {
    FileTable& files = program.files();
    ListInputReader& reader = program.reader();
    // Local to the lambda, so it is gone before check_run counts the pool's free bytes.
    Text item;
    // MemoryHost::key turns the path into upper case, so this finds the file stored above.
    files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
    while (!files.end_of_file(1)) {
      reader.begin_read(1);
      reader.read_text_item(item);
      reader.end_read();
      fuzzing::require(item.size() <= TextPool::kMaxTextLength, "no item is longer than the longest text");
      ++items;
    }
    files.close_text_file(1);
  });
  fuzzing::require(status == 0 || status == kInputPastEndOfFile || status == kOutOfStringSpace ||
                       status == kIllegalFunctionCall,
                   "reading fails only for want of an item, of storage, or for an item too long");
  // Three bytes allow at most three items, and an empty input none.
  fuzzing::require(items <= size, "each item takes at least one byte");
  fuzzing::check_run(status, host, kPool);
  return 0;
}
