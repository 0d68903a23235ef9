// The works beyond programming and verifying the file, each on an open boot
// connection that passed the ID check, with the session's calls: their
// steps, log and bar through `steps`, their facts in its outcome. Each ends
// in Ending::Success once its work is done (the pass then resets the
// device) or in Ending::ResetAndError once a step failed. Inside the run
// only; the request was found whole (programming_run.h).
#pragma once

#include "programming_run.h"
#include "run_steps.h"

namespace quillon {
struct ProcessorDefinition;
}  // namespace quillon

namespace vintrax {

// The flash compared with the loaded image, then, where it differs, the
// blocks erased, written and the image verified.
Ending PreverifyImage(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                      const quillon::ProcessorDefinition& processor);
Ending ReadSpan(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                const quillon::ProcessorDefinition& processor);
Ending EraseAndCheckBlocks(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                           const quillon::ProcessorDefinition& processor);
Ending CheckBlank(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                  const quillon::ProcessorDefinition& processor);

}  // namespace vintrax
