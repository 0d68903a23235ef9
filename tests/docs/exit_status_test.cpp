// vintrax's exit codes and signals as users read them: the end of the real
// `vintrax --help` and the EXIT STATUS and SIGNALS sections of the manual
// page the build made, each holding every entry of the table with its words;
// and the text functions they are made with.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "exit_status_text.h"

namespace vintrax::console {
namespace {

// The status starts at -1 and keeps that value when the pipe could not be opened. Otherwise it
// holds what pclose gives, which on POSIX is a wait status and not the bare exit code: on Linux,
// exit code 2 reads as 512. Only a comparison with 0 is therefore plain.
struct CommandOutput {
  std::string text;
  int status = -1;
};

CommandOutput Output(const std::string& command) {
  CommandOutput output;
  // A deleter cannot return a value, so it stores the result of pclose through a pointer into the
  // output.
  struct Closer {
    int* status;
    void operator()(FILE* pipe) const { *status = pclose(pipe); }
  };
  {
    // The inner scope ends the pipe's life before the output is returned, so the status is set by
    // then. unique_ptr does not call its deleter on a null pointer, so a failed popen never
    // reaches pclose.
    std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"), Closer{&output.status});
    if (!pipe) return output;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.text.append(buffer, n);
  }
  return output;
}

// Runs of blanks and line ends as one space: text as it reads, however wrapped.
std::string Flowed(const std::string& text) {
  std::string flowed;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank) {
      // Blanks at the very start are dropped because nothing precedes them, and a run adds one
      // space at most: "  4:\n  the " becomes "4: the".
      if (!flowed.empty() && flowed.back() != ' ') flowed += ' ';
    } else {
      flowed += c;
    }
  }
  while (!flowed.empty() && flowed.back() == ' ') flowed.pop_back();
  return flowed;
}

// The text of a rendered page's section: from its heading line to the next.
std::string Section(const std::string& page, const std::string& heading) {
  // The heading must fill a line of its own, so the same word inside a sentence does not match.
  // The position found is that of the line end before the heading.
  const std::size_t start = page.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  // The 2 counts the line ends on both sides of the heading: with "SIGNALS" found at 10, the text
  // after it starts at 10 + 7 + 2 = 19.
  std::size_t end = start + heading.size() + 2;
  while (end < page.size()) {
    const std::size_t next = page.find('\n', end);
    if (next == std::string::npos) return page.substr(start);
    // The rendered page indents body text, so a capital letter in the first column marks the next
    // heading. Blank and indented lines are passed over. The result includes the section's own
    // heading, so it is empty only when the heading was not found.
    if (next + 1 < page.size() && page[next + 1] >= 'A' && page[next + 1] <= 'Z') return page.substr(start, next - start);
    end = next + 1;
  }
  return page.substr(start);
}

// The manual page starts each entry's text with a capital letter.
std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// One table entry, the one with kExitSignalBase, stands for all the codes that signals leave. Its
// tag is their list: codes 130 and 143 would give "130, 143". Any other entry's tag is its own
// number.
std::string Tag(const ExitCode& entry) {
  if (entry.code != kExitSignalBase) return std::to_string(entry.code);
  std::string tag;
  for (int code : AbandonExitCodes()) tag += (tag.empty() ? "" : ", ") + std::to_string(code);
  return tag;
}

TEST(ExitStatusShown, TheHelpFooterHoldsEveryCodeAndSignalWithItsWords) {
  const CommandOutput help = Output(std::string(VINTRAX_PROGRAM) + " --help");
  ASSERT_EQ(help.status, 0) << help.text;
  const std::size_t start = help.text.find("Exit codes: ");
  ASSERT_NE(start, std::string::npos) << help.text;
  // The help is wrapped, so a phrase may be split over two lines; flowing it first lets find see
  // it whole.
  const std::string footer = Flowed(help.text.substr(start));
  for (const auto& entry : ExitCodes()) {
    const std::string tag = Tag(entry) + (entry.code == kExitSignalBase ? " (128 + the signal)" : "");
    // Code and summary are searched for as one string, so a summary printed behind another entry's
    // code does not pass.
    EXPECT_NE(footer.find(tag + " " + PlainText(entry.summary)), std::string::npos)
        << entry.name << " in: " << footer;
    if (!entry.detail.empty()) {
      EXPECT_NE(footer.find(PlainText(entry.detail)), std::string::npos) << entry.name << " in: " << footer;
    }
  }
  for (int code : AbandonExitCodes()) {
    EXPECT_NE(footer.find(std::to_string(code) + " for SIG"), std::string::npos) << code << " in: " << footer;
  }
  for (const auto& signal : StopSignals()) EXPECT_NE(footer.find(signal.name), std::string::npos) << signal.name;
  for (const auto& request : StopRequests()) {
    EXPECT_NE(footer.find("the " + std::string(request.which) + " " + PlainText(request.summary)), std::string::npos)
        << request.which << " in: " << footer;
  }
}

TEST(ExitStatusShown, TheManualPageHoldsEveryCodeAndSignalInItsSections) {
#ifndef VINTRAX_MANPAGE
  GTEST_SKIP() << "this build has no manual page: help2man is missing (scripts/install-deps installs it)";
#else
  // Rendered as man renders it, in lines too wide to break and without
  // hyphenation, so that each paragraph reads as one line.
  const CommandOutput page = Output(std::string("gzip -dc ") + VINTRAX_MANPAGE +
                                 " | groff -man -Tascii -P-cbou -rHY=0 -rLL=4000n 2>&1");
  // The shell gives the status of the last command in the pipeline, so this is groff's; if gzip
  // delivers nothing, the section checks below fail. The -cbou options keep escapes and
  // overstriking out of the output, so that bold words can be found as plain letters.
  ASSERT_EQ(page.status, 0) << page.text;
  const std::string exitStatus = Flowed(Section(page.text, "EXIT STATUS"));
  const std::string signals = Flowed(Section(page.text, "SIGNALS"));
  ASSERT_FALSE(exitStatus.empty()) << page.text;
  ASSERT_FALSE(signals.empty()) << page.text;
  for (const auto& entry : ExitCodes()) {
    EXPECT_NE(exitStatus.find(Tag(entry) + " (" + std::string(entry.name) + ")"), std::string::npos)
        << entry.name << " in: " << exitStatus;
    EXPECT_NE(exitStatus.find(Capitalised(PlainText(entry.summary))), std::string::npos) << entry.name;
    // An empty detail needs no guard here: find gives position 0 for an empty string.
    EXPECT_NE(exitStatus.find(PlainText(entry.detail)), std::string::npos) << entry.name << " in: " << exitStatus;
  }
  EXPECT_NE(signals.find(PlainText(SignalPreamble())), std::string::npos) << signals;
  for (const auto& signal : StopSignals()) {
    std::string named(signal.name);
    if (!signal.also.empty()) named += " (" + std::string(signal.also) + ")";
    EXPECT_NE(signals.find(named), std::string::npos) << named << " in: " << signals;
  }
  for (const auto& request : StopRequests()) {
    EXPECT_NE(signals.find(Capitalised(PlainText(request.summary))), std::string::npos) << request.which;
    EXPECT_NE(signals.find(PlainText(request.detail)), std::string::npos) << request.which << " in: " << signals;
  }
  for (const auto& note : SignalNotes()) {
    EXPECT_NE(signals.find(PlainText(note.topic)), std::string::npos) << note.topic;
    EXPECT_NE(signals.find(Capitalised(PlainText(note.text))), std::string::npos) << note.topic << " in: " << signals;
  }
  // The sections of packaging/man/vintrax.h2m still follow, and the exit
  // codes are not told a second time in the description.
  EXPECT_NE(page.text.find("\nSERIAL NUMBERS\n"), std::string::npos);
  EXPECT_NE(page.text.find("\nENVIRONMENT\n"), std::string::npos);
  EXPECT_EQ(page.text.find("Exit codes:"), std::string::npos);
#endif
}

TEST(ExitCodeTable, CodesAndNamesAreEachGivenOnce) {
  std::set<int> codes;
  std::set<std::string_view> names;
  for (const auto& entry : ExitCodes()) {
    EXPECT_TRUE(codes.insert(entry.code).second) << entry.code;
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_FALSE(entry.summary.empty()) << entry.name;
  }
  // The table must not list a signal's code by itself, as the kExitSignalBase entry already covers
  // it.
  for (int code : AbandonExitCodes()) EXPECT_EQ(codes.count(code), 0u) << code << " is also a plain code";
}

#ifndef _WIN32
// The codes a second signal leaves are the ones the process gives: 128 + the
// platform's number of each signal that vintrax ends on.
TEST(ExitCodeTable, SignalNumbersAreThePlatformsOwn) {
  const std::vector<std::pair<std::string_view, int>> platform{
      {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  // Equal sizes, together with each of the four names being found below, mean that the table holds
  // these signals and no others.
  ASSERT_EQ(StopSignals().size(), platform.size());
  for (const auto& [name, number] : platform) {
    bool found = false;
    for (const auto& signal : StopSignals()) {
      if (signal.name == name) {
        found = true;
        EXPECT_EQ(signal.number, number) << name;
      }
    }
    EXPECT_TRUE(found) << name;
  }
}
#endif

struct RoffCase {
  const char* name;
  const char* text;
  const char* roff;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const RoffCase& roffCase, std::ostream* out) { *out << roffCase.name; }

class RoffTexts : public ::testing::TestWithParam<RoffCase> {};

TEST_P(RoffTexts, AreWhatRoffShowsAsTheText) { EXPECT_EQ(RoffText(GetParam().text), GetParam().roff); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RoffTexts,
    ::testing::Values(RoffCase{"MarkedNameInBold", "a `--json` record", "a \\fB\\-\\-json\\fR record"},
                      RoffCase{"HyphensAreMinusSigns", "serial-number", "serial\\-number"},
                      RoffCase{"BackslashIsEscaped", "Ctrl-\\", "Ctrl\\-\\e"},
                      RoffCase{"LeadingDotIsNoRequest", ".. a dot", "\\&.. a dot"},
                      RoffCase{"LeadingApostropheIsNoRequest", "'quoted'", "\\&'quoted'"},
                      RoffCase{"DotInsideStays", "a file.mot", "a file.mot"},
                      RoffCase{"UnclosedMarkEndsBold", "`SIGPIPE", "\\fBSIGPIPE\\fR"}),
    [](const ::testing::TestParamInfo<RoffCase>& info) { return info.param.name; });

TEST(WrappedText, KeepsEveryWordInOrderWithinTheWidth) {
  const std::string text =
      "the record of a pass could not be written: the one --json asked for, or its start or end in the pass "
      "history; a-word-far-longer-than-the-whole-width-of-the-line stands alone";
  const std::string wrapped = Wrapped(text, 30, "  4: ", "      ");
  // rfind with position 0 tests only the start of the string.
  EXPECT_EQ(wrapped.rfind("  4: the", 0), 0u) << wrapped;
  // Flowing removes the indents and line breaks on both sides, so equality means that no word was
  // lost, added or moved.
  EXPECT_EQ(Flowed(wrapped), Flowed("4: " + text));
  std::size_t lines = 0, start = 0;
  while (start <= wrapped.size()) {
    // The last line has no line end, so npos is cut down to the size; the start then moves past
    // the size and ends the loop.
    const std::size_t end = std::min(wrapped.find('\n', start), wrapped.size());
    const std::string line = wrapped.substr(start, end - start);
    ++lines;
    // The first line carries the "  4: " prefix checked above; later ones carry the six-blank
    // indent.
    if (lines > 1) {
      EXPECT_EQ(line.rfind("      ", 0), 0u) << line;
    }
    // The one word wider than 30 may exceed the width, but must then have its line to itself.
    if (line.find("a-word-far-longer") == std::string::npos) {
      EXPECT_LE(line.size(), 30u) << line;
    } else {
      EXPECT_EQ(Flowed(line), "a-word-far-longer-than-the-whole-width-of-the-line") << line;
    }
    start = end + 1;
  }
  EXPECT_GT(lines, 5u);
}

}  // namespace
}  // namespace vintrax::console
