// Read: every page of the span, one by one, into the request's bytes.
#include <algorithm>
#include <array>

#include "device_works.h"
#include "flash_layout.h"
#include "flash_words.h"
#include "processor_table.h"

namespace vintrax {

Ending ReadSpan(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                const quillon::ProcessorDefinition& processor) {
  const FlashSpan span = request.span.value_or(WholeFlash(processor));
  const std::uint32_t pages = PageCount(span);
  steps.Begin(RunStep::ReadFlash, SpanText(span) + ", " + std::to_string(pages) + " pages");
  std::array<std::uint8_t, kFlashPageSize> page{};
  for (std::uint32_t n = FirstPage(span); n <= LastPage(span); ++n) {
    if (const int status = session.ReadPage(n, page.data()); status != 0) {
      steps.End(RunStep::ReadFlash, LibraryCall::ReadPage, status);
      steps.LogFailed(RunStep::ReadFlash);
      return Ending::ResetAndError;
    }
    const PagePart part = PartInSpan(span, n);
    std::copy(page.begin() + part.from, page.begin() + part.to + 1,
              request.readInto.begin() + (n * kFlashPageSize + part.from - span.first));
    steps.Progress(static_cast<int>((n - FirstPage(span) + 1) * 100ull / pages));
  }
  steps.End(RunStep::ReadFlash, LibraryCall::ReadPage, 0);
  steps.Log(std::to_string(ByteCount(span)) + " bytes read.\r\n");
  return Ending::Success;
}

}  // namespace vintrax
