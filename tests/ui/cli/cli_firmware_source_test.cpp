// The whole system with a firmware source: a set signed with a test key
// holds firmware that is not built in; refresh takes it, update puts it on
// the simulated sensor, and an older set is refused afterwards.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "firmware/gost_key_material.h"
#include "firmware/signed_set.h"
#include "firmware/support/firmware_fixtures.h"
#include "firmware/support/local_http_server.h"
#include "firmware/support/test_publisher.h"
#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"

namespace tirlo {
namespace {

using json = nlohmann::json;
using test::CliTest;
using test::RunCliWith;

// The sensor's firmware 0x000B, enciphered with the simulator's factory key
// material so that its bootloader takes it.
TTirloUsbFirmwareCollection SensorSet(uint16_t versionFW) {
  const std::string data = std::string(TIRLO_SOURCE_DIR) + "/data/";
  const TGOSTKey key = GOSTKeyFromBytes(test::ReadFileBytes(data + "factory_key.bin"));
  const TGOSTTable table = GOSTTableFromBytes(test::ReadFileBytes(data + "factory_table.bin"));
  auto dump = test::MakeDump(0x20, versionFW, fmt::format("@FWID@P0020&H0003&F{:04X}&CMSP430F235", versionFW));
  auto fw = std::make_unique<TTirloUsbFirmware>();
  fw->SetMemory(*dump, key, table, TGOSTDataBlock{});
  TTirloUsbFirmwareCollection set;
  set.AddFirmware(std::move(fw));
  return set;
}

class CliFirmwareSourceTest : public CliTest {
 protected:
  // A sensor of hardware 3 running `firmware`, in a data folder kept across
  // runs; the scenario trusts the test key when `trusted`.
  std::string Scenario(const char* firmware, bool trusted = true) {
    json s = test::OneDevice({{"id", "sensor"},
                              {"kind", "sensor"},
                              {"hardware_version", 3},
                              {"firmware_version", firmware},
                              {"serial", "33-67-33-4-49-50-51-70"},
                              {"latency_ms", 1},
                              {"reenumeration_delay_ms", 50}},
                             {{"data_folder", (fFolder / "data").string()}});
    if (trusted) s["trusted_keys"] = {HexText(fKey.PublicKey())};
    return WriteScenario(s, trusted ? "trusted.json" : "untrusted.json");
  }

  test::TTestSigningKey fKey;
};

TEST_F(CliFirmwareSourceTest, RefreshThenUpdateBringsTheSensorToFirmwareThatIsNotBuiltIn) {
  const std::string scenario = Scenario("0x000A");
  {
    test::TLocalHttpServer server(test::Publish(SensorSet(0x0B), 2, fKey).Files("/fw/"));
    auto r = RunCliWith({"refresh", "--simulate", scenario, "--firmware-source", server.BaseAddress() + "fw/"});
    ASSERT_EQ(r.Code, kExitOk) << r.Err;
    EXPECT_EQ(r.Out.rfind("Set 2 accepted", 0), 0u) << r.Out;
  }
  auto images = RunCliWith({"images", "--json", "--simulate", scenario});
  json sensor = json::parse(images.Out)[18];
  EXPECT_EQ(sensor["firmware_version"], "0x000B");
  EXPECT_EQ(sensor["origin"].get<std::string>().rfind("set 2, fetched ", 0), 0u) << sensor["origin"];

  auto update = RunCliWith({"update", "--yes", "--simulate", scenario, "--sim-report", ReportPath()});
  ASSERT_EQ(update.Code, kExitOk) << update.Out << update.Err;
  EXPECT_EQ(ReportDevice("sensor")["running_firmware_version"], "0x000B");
  std::ifstream journal(fFolder / "data" / "TirloFwUpd" / "history.jsonl");
  const std::string history((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
  EXPECT_NE(history.find("\"image_set\":\"set 2, fetched "), std::string::npos) << history;

  {
    test::TLocalHttpServer server(test::Publish(SensorSet(0x0A), 1, fKey).Files("/fw/"));
    auto r = RunCliWith({"refresh", "--simulate", scenario, "--firmware-source", server.BaseAddress() + "fw/"});
    EXPECT_EQ(r.Code, kExitUpdateFailed);
    EXPECT_NE(r.Err.find("(rollback)"), std::string::npos) << r.Err;
  }
  // The sensor as the update left it: up to date with the fetched image.
  auto list = RunCliWith({"list", "--json", "--simulate", Scenario("0x000B")});
  json listed = json::parse(list.Out)[0];
  EXPECT_EQ(listed["verdict"], "up to date");
  EXPECT_EQ(listed["image_firmware_version"], "0x000B");
  EXPECT_EQ(listed["image_origin"].get<std::string>().rfind("set 2", 0), 0u) << listed;
}

// Without the scenario's key (as on real devices, whose build trusts no test
// key) the stored set is not used, and a refresh is refused.
TEST_F(CliFirmwareSourceTest, ASetSignedByAnUntrustedKeyIsNeverUsed) {
  test::TLocalHttpServer server(test::Publish(SensorSet(0x0B), 2, fKey).Files("/fw/"));
  const std::string source = server.BaseAddress() + "fw/";
  ASSERT_EQ(RunCliWith({"refresh", "--simulate", Scenario("0x000A"), "--firmware-source", source}).Code, kExitOk);
  auto refused = RunCliWith({"refresh", "--simulate", Scenario("0x000A", false), "--firmware-source", source});
  EXPECT_EQ(refused.Code, kExitUpdateFailed);
  auto update = RunCliWith({"update", "--yes", "--simulate", Scenario("0x000A", false)});
  EXPECT_EQ(update.Code, kExitUpToDate) << update.Out << update.Err;
  auto none = RunCliWith({"refresh", "--simulate", Scenario("0x000A")});
  EXPECT_EQ(none.Code, kExitUsage);
}

}  // namespace
}  // namespace tirlo
