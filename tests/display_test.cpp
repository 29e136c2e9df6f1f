#include "display.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::testing {
namespace {

std::string blank(int width) { return std::string(static_cast<std::size_t>(width), ' '); }
// The text must not be longer than the width: a negative count would turn into a huge size and the
// string would throw.
std::string padded(const std::string& text, int width = 80) { return text + blank(width - static_cast<int>(text.size())); }

TEST(DisplayTest, AClearedScreenIsBlankWithTheCursorHome) {
  // Starts away from the top left corner, so the test sees that clear moves the cursor home.
  Display display(80, {12, 30});
  display.write_line("something");
  display.clear();
  for (int line = 1; line <= Display::kLines; ++line) EXPECT_EQ(display.line_text(line), blank(80));
  EXPECT_EQ(display.cursor(), (Cursor{1, 1}));
}

TEST(DisplayTest, ConsoleLinesFollowEachOther) {
  Display display(80, {1, 1});
  display.clear();
  for (const char* line : {"Inputting download.txt file", "Sorting download names", "Compiling C:\\ZEL\\UNPOP.TXT listing"})
    display.write_line(line);
  EXPECT_EQ(display.line_text(1), padded("Inputting download.txt file"));
  EXPECT_EQ(display.line_text(3), padded("Compiling C:\\ZEL\\UNPOP.TXT listing"));
  EXPECT_EQ(display.line_text(4), blank(80));
  EXPECT_EQ(display.cursor(), (Cursor{4, 1}));
}

TEST(DisplayTest, ALongLineStartsOnANewLineAndWraps) {
  Display display(80, {1, 1});
  display.clear();
  display.write_bytes("abc");  // the cursor is left in column 4
  std::string long_line = std::string(80, 'x') + "yz";
  display.write_line(long_line);
  EXPECT_EQ(display.line_text(1), padded("abc"));
  EXPECT_EQ(display.line_text(2), std::string(80, 'x'));
  EXPECT_EQ(display.line_text(3), padded("yz")) << "the 81st byte goes to column 1 of the next line";
  EXPECT_EQ(display.cursor(), (Cursor{4, 1}));

  // A line that fits the rest of the current line stays on it; one of exactly 80 bytes
  // from column 1 ends the line once, not twice.
  display.clear();
  display.write_bytes("ab");
  display.write_line(std::string(78, 'c'));
  display.write_line(std::string(80, 'd'));
  EXPECT_EQ(display.line_text(1), "ab" + std::string(78, 'c'));
  EXPECT_EQ(display.line_text(2), std::string(80, 'd'));
  EXPECT_EQ(display.cursor(), (Cursor{3, 1}));
}

TEST(DisplayTest, TheWindowScrollsAtLine24AndLine25StaysBlank) {
  Display display(80, {1, 1});
  display.clear();
  for (int i = 1; i <= 23; ++i) display.write_line("line " + std::to_string(i));
  EXPECT_EQ(display.cursor(), (Cursor{24, 1}));
  display.write_line("on line 24");
  EXPECT_EQ(display.line_text(1), padded("line 2")) << "line 1's content is gone";
  EXPECT_EQ(display.line_text(23), padded("on line 24"));
  EXPECT_EQ(display.line_text(24), blank(80));
  EXPECT_EQ(display.line_text(25), blank(80));
  EXPECT_EQ(display.cursor(), (Cursor{24, 1}));

  display.write_bytes(std::string(200, 'w') + "\r\n");  // wraps and scrolls on its own
  EXPECT_EQ(display.line_text(25), blank(80));
  EXPECT_EQ(display.line_text(22), std::string(80, 'w'));
  EXPECT_EQ(display.line_text(23), padded(std::string(40, 'w')));
  EXPECT_EQ(display.cursor(), (Cursor{24, 1}));
}

TEST(DisplayTest, AReportAndThePromptAfterAConsoleLine) {
  Display display(80, {1, 1});
  display.clear();
  display.write_line("Inputting download.txt file");
  display.write_bytes("\r\nFile not found in module TALLYRPT at address 1234:5678\r\n");
  display.write_bytes("\r\nHit any key to return to system");
  EXPECT_EQ(display.line_text(2), blank(80));
  EXPECT_EQ(display.line_text(3), padded("File not found in module TALLYRPT at address 1234:5678"));
  EXPECT_EQ(display.line_text(4), blank(80));
  EXPECT_EQ(display.line_text(5), padded("Hit any key to return to system"));
  display.write_bytes("\r\n");
  EXPECT_EQ(display.cursor(), (Cursor{6, 1}));

  // A line feed alone keeps the column.
  display.write_bytes("ab\ncd");
  EXPECT_EQ(display.line_text(7), "  cd" + blank(76));
}

TEST(DisplayTest, FortyColumns) {
  Display display(40, {1, 1});
  display.clear();
  display.write_line(std::string(41, 'q'));
  EXPECT_EQ(display.line_text(1), std::string(40, 'q'));
  EXPECT_EQ(display.line_text(2), padded("q", 40));
  EXPECT_EQ(display.cursor(), (Cursor{3, 1}));
}

TEST(DisplayTest, TheStartingCursorIsKeptInsideTheWindow) {
  EXPECT_EQ(Display(80, {40, 100}).cursor(), (Cursor{24, 80}));
  Display display(80, {7, 5});
  display.write_bytes("\r\nreport\r\n");
  EXPECT_EQ(display.line_text(8), padded("report"));
  EXPECT_EQ(display.cursor(), (Cursor{9, 1}));
}

TEST(DisplayTest, TheTerminalIsToldOnlyWhatChanged) {
  Display display(80, {3, 1});
  display.write_line("hi");
  // In order: the colours, the move to the starting cursor, the text, the cursor's final place and
  // the reset of the colours.
  EXPECT_EQ(display.take_terminal_output(), "\x1b[0;37;40m\x1b[3;1Hhi\x1b[4;1H\x1b[0m");
  // Taking the output empties it, so with no write in between there is nothing more to tell.
  EXPECT_EQ(display.take_terminal_output(), "");
  display.clear();
  EXPECT_EQ(display.take_terminal_output(), "\x1b[0;37;40m\x1b[H\x1b[2J\x1b[1;1H\x1b[0m");
  display.write_bytes("\x01\xE9");
  // Each of the two bytes is sent as a question mark and takes one column, which leaves the cursor
  // in column 3. No move comes first, as the clear left the terminal's cursor at 1;1.
  EXPECT_EQ(display.take_terminal_output(), "\x1b[0;37;40m??\x1b[1;3H\x1b[0m") << "no control byte reaches the terminal";
}

TEST(DisplayTest, AScrollMovesTheTerminalsWindowUpWithItsText) {
  Display display(80, {24, 1});
  // The scroll region is set back right after the line feed. That reset also sends a terminal's
  // cursor home, so the cursor must be placed again afterwards.
  display.write_line("x");
  EXPECT_EQ(display.take_terminal_output(),
            "\x1b[0;37;40m\x1b[24;1Hx\x1b[1;24r\x1b[24;1H\n\x1b[r\x1b[24;1H\x1b[0m")
      << "a line feed in a scroll region of lines 1 to 24, no redrawing";
}

TEST(DisplayTest, ATeletypeIsToldTextAndLineEndsOnly) {
  Display display(40, {1, 1}, /*teletype=*/true);
  display.clear();
  display.write_line("one");
  display.write_bytes("\r\nreport\r\n");
  display.write_line(std::string(45, 'w'));
  // The clear sends nothing, and the wrap after 40 of the 45 bytes is sent as a line end like any
  // other.
  EXPECT_EQ(display.take_terminal_output(),
            "one\r\n\r\nreport\r\n" + std::string(40, 'w') + "\r\n" + std::string(5, 'w') + "\r\n");
  EXPECT_EQ(display.line_text(3), "report" + std::string(34, ' '));
  EXPECT_EQ(display.cursor(), (Cursor{6, 1}));
}

}  // namespace
}  // namespace zel::testing
