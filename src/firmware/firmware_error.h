#pragma once
// The error raised by the readers of image and set files. Its message is the
// fixed text that callers show or compare ("Invalid firmware file", ...).
#include <stdexcept>
#include <string>

namespace tirlo {

class TFirmwareError : public std::runtime_error {
 public:
  explicit TFirmwareError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tirlo
