/*
 * Reads the test data under TIRLO_DATA_DIR: the firmware set once, on first use, and the key and
 * table from their files at each call.
 */
#include "sim/support/data_set.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/gost_key_material.h"

namespace tirlo::sim::test {
namespace {

std::vector<uint8_t> ReadData(const char* name) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(std::string(TIRLO_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

const TTirloUsbFirmwareCollection& DataSet() {
  static const TTirloUsbFirmwareCollection set = [] {
    TTirloUsbFirmwareCollection s;
    s.LoadFromFile(std::string(TIRLO_DATA_DIR) + "/fwcollection.tirlousbfwset");
    return s;
  }();
  return set;
}

TGOSTKey DataKey() { return GOSTKeyFromBytes(ReadData("factory_key.bin")); }

TGOSTTable DataTable() { return GOSTTableFromBytes(ReadData("factory_table.bin")); }

}  // namespace tirlo::sim::test
