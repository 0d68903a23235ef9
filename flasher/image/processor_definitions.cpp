/*
 * Copies the table's definition for the state's processor code into the state, where the look-ups
 * for the definition in force find it.
 */
#include "processor_definitions.h"

#include "Quillon.h"
#include "operations.h"

namespace quillon {

int SelectProcessor() {
  LibraryState& state = State();
  const ProcessorDefinition* definition = FindProcessor(state.processorCode);
  if (definition == nullptr) {
    // The default code is in the table, so this look-up cannot return nullptr.
    state.processor = *FindProcessor(kDefaultProcessorCode);
    return ERR_PROCESSOR;
  }
  state.processor = *definition;
  return 0;
}

namespace ops {

int SetProcessor(int processorCode) {
  State().processorCode = static_cast<std::uint16_t>(processorCode);
  return SelectProcessor() == 0 ? 0 : ERR_PROCESSOR;
}

}  // namespace ops
}  // namespace quillon
