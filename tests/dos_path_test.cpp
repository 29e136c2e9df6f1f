#include "dos_path.h"

#include <gtest/gtest.h>

#include <string>

#include "raises.h"

namespace zel::testing {
namespace {

std::string joined(const HostPath& path) {
  std::string result(1, path.drive);
  for (const std::string& name : path.names) result += "|" + name;
  return result;
}

TEST(DosPathTest, PathsAreMadeAbsoluteAndUpperCase) {
  struct Case {
    const char* path;
    char drive;
    const char* directory;
    const char* full;
    const char* host;  // the components as spelled
  } cases[] = {
      {"c:\\zel\\download.txt", 'C', "\\", "C:\\ZEL\\DOWNLOAD.TXT", "C|zel|download.txt"},
      {"c:/zel/unpop.txt", 'C', "\\", "C:\\ZEL\\UNPOP.TXT", "C|zel|unpop.txt"},
      {"unpop.txt", 'C', "\\ZEL", "C:\\ZEL\\UNPOP.TXT", "C|ZEL|unpop.txt"},
      {"\\unpop.txt", 'C', "\\ZEL", "C:\\UNPOP.TXT", "C|unpop.txt"},
      {"d:list.lst", 'C', "\\", "D:\\LIST.LST", "D|list.lst"},
      {"c:\\zel\\.\\sub\\..\\a.txt", 'C', "\\", "C:\\ZEL\\A.TXT", "C|zel|a.txt"},
      {"..\\a.txt", 'C', "\\ZEL\\SUB", "C:\\ZEL\\A.TXT", "C|ZEL|a.txt"},
      {"c:\\zel\\\\a.txt", 'C', "\\", "C:\\ZEL\\A.TXT", "C|zel|a.txt"},
      {"\xE9t\xE9.txt", 'c', "\\", "C:\\\xE9T\xE9.TXT", "C|\xE9t\xE9.txt"},
      // Only a to z change case: bytes just past z stay as they are.
      {"a{b}~.txt", 'C', "\\", "C:\\A{B}~.TXT", "C|a{b}~.txt"},
      // A path of one byte is a name, never a drive.
      {"a", 'C', "\\ZEL", "C:\\ZEL\\A", "C|ZEL|a"},
      // A drive alone is its current directory; a path that leaves no name is the root.
      {"c:", 'C', "\\ZEL", "C:\\ZEL", "C|ZEL"},
      {"c:\\", 'C', "\\ZEL", "C:\\", "C"},
      {"..", 'C', "\\ZEL", "C:\\", "C"},
  };
  for (const Case& c : cases) {
    DosPath path = normalize_dos_path(c.path, c.drive, c.directory, CallSite());
    EXPECT_EQ(path.full, c.full) << c.path;
    EXPECT_EQ(joined(path.host), c.host) << c.path;
  }
}

TEST(DosPathTest, MalformedPathsAreBadFileNames) {
  std::string longest = "c:\\" + std::string(126, 'A');  // 129 characters
  EXPECT_EQ(raised_by([&] { normalize_dos_path(longest, 'C', "\\", CallSite()); }), 0);
  const std::string bad[] = {
      "c:\\zel\\a\x01.txt", "a\"b", "a+b", "a,b", "c:\\a:b", "a;b", "a<b", "a=b", "a>b",
      "a[b", "a]b", "a|b", "*.txt", "a?.txt", "c:\\..\\a.txt", "..\\..\\a", "1:\\a.txt",
      "{:\\a.txt", "@:a.txt", longest + "B",
  };
  for (const std::string& path : bad)
    EXPECT_EQ(raised_by([&] { normalize_dos_path(path, 'C', "\\ZEL", CallSite()); }), kBadFileName) << path;
}

}  // namespace
}  // namespace zel::testing
