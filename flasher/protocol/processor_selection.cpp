/*
 * Copies the definition for the link's code into the link; an unknown code loads the default but
 * still returns an error.
 */
#include "processor_selection.h"

#include "Quillon.h"
#include "operations.h"

namespace quillon {

int SelectProcessor(LinkState& link) {
  const ProcessorDefinition* definition = FindProcessor(link.processorCode);
  if (definition == nullptr) {
    link.processor = *FindProcessor(kDefaultProcessorCode);
    return ERR_PROCESSOR;
  }
  link.processor = *definition;
  return 0;
}

namespace ops {

int SetProcessor(LinkState& link, int processorCode) {
  // Narrowed to 16 bits before the lookup: 65537 is stored and looked up as 1.
  link.processorCode = static_cast<std::uint16_t>(processorCode);
  return SelectProcessor(link) == 0 ? 0 : ERR_PROCESSOR;
}

}  // namespace ops
}  // namespace quillon
