// The rules of list input, applied to the whole of a file at once: a plain statement of how
// bytes are cut into items, for the reader's quicker ways to be held to.
#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <string>

namespace zel::testing {

class RulesOfItems {
 public:
  explicit RulesOfItems(const std::string& bytes) : data_(bytes.substr(0, bytes.find('\x1A'))) {}
  bool at_end() const { return position_ >= data_.size(); }
  // Where the next item begins.
  std::size_t position() const { return position_; }
  // The next item, or nothing where the end of data comes first.
  std::optional<std::string> item() {
    int byte;
    do byte = next();
    while (byte == ' ');
    if (byte < 0) return std::nullopt;
    std::string value;
    if (byte == '"') {
      while ((byte = next()) >= 0 && byte != '"')
        if (byte != 0) value += static_cast<char>(byte);
      if (byte == '"') {
        do byte = next();
        while (byte == ' ');
        if (byte == '\r') end_of_line();
        else if (byte != ',' && byte >= 0) --position_;
      }
      return value;
    }
    for (;; byte = next()) {
      if (byte == ',' || byte < 0) break;
      if (byte == '\r') {
        end_of_line();
        break;
      }
      if (byte == 0) continue;
      if (byte == '\n') {
        do byte = next();
        while (byte == '\n');
        if (byte < 0) break;
        if (byte != '\r') --position_;
        continue;
      }
      value += static_cast<char>(byte);
    }
    value.erase(0, value.find_first_not_of(" \t") == std::string::npos ? value.size() : value.find_first_not_of(" \t"));
    if (!value.empty() && value[0] == '"') return value.substr(1, value.find('"', 1) - 1);
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
  }

 private:
  int next() { return at_end() ? -1 : static_cast<unsigned char>(data_[position_++]); }
  void end_of_line() {
    int after = next();
    if (after >= 0 && after != '\n') --position_;
  }
  std::string data_;
  std::size_t position_ = 0;
};

// A log's line of eight items in one of its shapes: 0 every item quoted, 1 only the user
// name (item 4) quoted, 2 a blank after each comma, 3 plain.
inline std::string log_line(int shape, const std::string (&items)[8]) {
  std::string line;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) line += shape == 2 ? ", " : ",";
    const char* quote = shape == 0 || (shape == 1 && i == 3) ? "\"" : "";
    line.append(quote).append(items[i]).append(quote);
  }
  return line + "\r\n";
}

// Puts `spoils` bytes drawn from `specials` at random places, each over a byte or before it.
inline void spoil(std::string& bytes, std::size_t spoils, const std::string& specials, std::mt19937& random) {
  for (; spoils > 0 && !bytes.empty(); --spoils) {
    std::size_t at = random() % bytes.size();
    char with = specials[random() % specials.size()];
    if (random() % 2) bytes[at] = with;
    else bytes.insert(at, 1, with);
  }
}

}  // namespace zel::testing
