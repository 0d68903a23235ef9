// BlankCheck: every page of the span read; a byte that is not 0xFF fails the
// work with a finding: how many of the span's pages hold data, and the first
// address that does.
#include <algorithm>
#include <array>
#include <optional>

#include "Quillon.h"
#include "device_works.h"
#include "flash_layout.h"
#include "flash_words.h"
#include "processor_table.h"

namespace vintrax {

Ending CheckBlank(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                  const quillon::ProcessorDefinition& processor) {
  const FlashSpan span = request.span.value_or(WholeFlash(processor));
  const std::uint32_t pages = PageCount(span);
  steps.Begin(RunStep::BlankCheck, SpanText(span) + ", " + std::to_string(pages) + " pages");
  std::array<std::uint8_t, kFlashPageSize> page{};
  std::uint32_t withData = 0;
  std::optional<std::uint32_t> firstData;
  for (std::uint32_t n = FirstPage(span); n <= LastPage(span); ++n) {
    if (const int status = session.ReadPage(n, page.data()); status != 0) {
      steps.End(RunStep::BlankCheck, LibraryCall::ReadPage, status);
      steps.LogFailed(RunStep::BlankCheck);
      return Ending::ResetAndError;
    }
    const PagePart part = PartInSpan(span, n);
    const auto end = page.begin() + part.to + 1;
    const auto data = std::find_if(page.begin() + part.from, end, [](std::uint8_t b) { return b != 0xFF; });
    if (data != end) {
      ++withData;
      if (!firstData) firstData = n * kFlashPageSize + static_cast<std::uint32_t>(data - page.begin());
    }
    steps.Progress(static_cast<int>((n - FirstPage(span) + 1) * 100ull / pages));
  }
  if (withData != 0) {
    RunFinding finding;
    finding.kind = FindingKind::NotBlank;
    finding.first = span.first;
    finding.last = span.last;
    finding.firstData = firstData;
    finding.pagesWithData = withData;
    finding.pages = pages;
    steps.Found(RunStep::BlankCheck, LibraryCall::Verify, ERR_COMM, finding);
    steps.LogFailed(RunStep::BlankCheck);
    return Ending::ResetAndError;
  }
  steps.End(RunStep::BlankCheck, LibraryCall::ReadPage, 0);
  steps.Log("Every byte reads 0xFF.\r\n");
  return Ending::Success;
}

}  // namespace vintrax
