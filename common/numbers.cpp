/*
 * Turns a single into its printed decimal text. The magnitude is first reduced to a digit string
 * without trailing zeros and a power of ten, and that pair alone then decides between fixed and
 * exponent form.
 */
#include "numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zel {

Text single_to_text(Single x, CallSite at) {
  std::string digits = "0";
  int exponent = 0;  // the magnitude is digits x 10^exponent
  // Zero keeps the digits set above, since stripping trailing zeros would leave its string empty.
  if (x != 0) {
    // Sixteen significant digits, nearest; then at most seven, rounded half up on the 8th.
    char expansion[32];
    std::snprintf(expansion, sizeof expansion, "%.15e", std::fabs(static_cast<double>(x)));
    digits.assign(1, expansion[0]).append(expansion + 2, 15);
    exponent = std::atoi(expansion + 18) - 15;
    while (digits.back() == '0') digits.pop_back(), ++exponent;
    // For 16777216 the digits become 1677722 and the exponent 1.
    if (digits.size() > 7) {
      bool round_up = digits[7] >= '5';
      exponent += static_cast<int>(digits.size()) - 7;
      long kept = std::stol(digits.substr(0, 7)) + (round_up ? 1 : 0);
      digits = std::to_string(kept);
      while (digits.back() == '0') digits.pop_back(), ++exponent;
    }
  }
  int n = static_cast<int>(digits.size());
  std::string form(1, x < 0 ? '-' : ' ');
  // 1.5E-07 is 15 x 10^-8, eight decimals, so it takes exponent form; .01 stays fixed.
  if (exponent + n <= 7 && exponent >= -7) {
    if (exponent >= 0) {
      form.append(digits).append(exponent, '0');
    } else if (exponent + n > 0) {
      form.append(digits, 0, exponent + n).append(1, '.').append(digits, exponent + n);
    } else {
      form.append(1, '.').append(-(exponent + n), '0').append(digits);
    }
  } else {
    int q = exponent + n - 1;
    form.append(1, digits[0]);
    if (n > 1) form.append(1, '.').append(digits, 1);
    char power[16];
    std::snprintf(power, sizeof power, "E%c%02d", q >= 0 ? '+' : '-', std::abs(q));
    form.append(power);
  }
  return Text::build(form, at);
}

}  // namespace zel
