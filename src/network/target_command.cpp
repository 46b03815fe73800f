/*
 * Renders a failed target command as one log line, taking the unit of the wait from the timeout
 * word itself.
 */
#include "network/target_command.h"

#include <fmt/format.h>

namespace tirlo {

std::string TargetCmdFailureLine(uint8_t AIndex, uint16_t ATimeout, std::span<const uint8_t> Cmd) {
  std::string line = TimeoutInMs(ATimeout)
                         ? fmt::format("TargetCmd fail: index={}, timeout={} ms, cmd=(", AIndex, ATimeout & 0x7FFF)
                         : fmt::format("TargetCmd fail: index={}, timeout={} mks, cmd=(", AIndex, ATimeout);
  for (size_t i = 0; i < Cmd.size(); ++i) {
    if (i > 0) line += ',';
    // Hex digits are not padded: bytes 0x60, 0x05 give "60,5".
    line += fmt::format("{:X}", Cmd[i]);
  }
  line += ')';
  return line;
}

}  // namespace tirlo
