#pragma once
// Whole-file reads and writes and the small value parsers of the command line.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/gost_crypt.h"

namespace tirlo::fwtool {

// The error of a command; main prints it and exits with 1.
struct TToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const void* data, size_t size);

// "0x1F01", "1f01": a 16-bit hexadecimal value.
uint16_t ParseHex16(const std::string& text, const char* what);
// 16 hexadecimal digits: the 8 bytes of a block in stored order.
TGOSTDataBlock ParseBlock(const std::string& text);
std::string BlockText(const TGOSTDataBlock& block);
// "2026-12-01" or "2026-12-01T08:30:00" as days since 1899-12-30.
double ParseDate(const std::string& text);
std::string DateText(double date);

}  // namespace tirlo::fwtool
