// The exit codes and signals of exit_codes.h as text: the paragraph that
// ends `vintrax --help`, and the manual page's EXIT STATUS and SIGNALS
// sections as help2man includes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vintrax::console {

// The help footer's last part: every code with its summary on one line, each
// code's detail, then what the signals do; wrapped to `width` columns.
std::string ExitStatusHelp(std::size_t width);

// "[EXIT STATUS]" and "[SIGNALS]" with their roff text, for help2man --include.
std::string ExitStatusManSections();

// The codes that a second signal leaves: 128 + each stop signal's number, in
// ascending order.
std::vector<int> AbandonExitCodes();

// A table text as the help shows it: the backquotes that mark names dropped.
std::string PlainText(std::string_view text);
// A table text as roff: marked names in bold, hyphens and backslashes
// escaped, nothing that roff could take for a request at a line's start.
std::string RoffText(std::string_view text);
// `text` filled into lines of at most `width` columns (a longer word stands
// alone), the first line after `first`, the others after `rest`.
std::string Wrapped(std::string_view text, std::size_t width, std::string_view first, std::string_view rest);

}  // namespace vintrax::console
