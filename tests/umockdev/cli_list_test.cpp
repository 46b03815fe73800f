// `tirlo-fwupd-cli list` on the real backend: the devices it finds by the
// USB ids of its settings (defaults, settings file, command line), and what
// it says about devices it cannot open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/app_settings.h"
#include "ui/cli/cli_runner.h"
#include "ui/common/exit_codes.h"
#include "sim/models/device_state.h"
#include "umockdev/support/no_dac_override.h"
#include "umockdev/support/usbfs_bus.h"

namespace tirlo::test {
namespace {

// Sets an environment variable for the scope's life.
class TEnvVar {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  TEnvVar(const char* name, const std::string& value) : fName(name) {
    if (const char* old = std::getenv(name)) fOld = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again rather than left empty, as programs can
  // tell the two apart.
  ~TEnvVar() {
    if (fOld) setenv(fName, fOld->c_str(), 1);
    else unsetenv(fName);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the fixture passes string
  // literals.
  const char* fName;
  std::optional<std::string> fOld;
};

// The program on its own platform (libusb, the system's environment), with
// its settings and data folders in a folder of the test's.
class CliListTest : public ::testing::Test {
 protected:
  // The test's name and the process id keep runs side by side out of each other's folders, and a
  // leftover folder of the same name is cleared before use.
  explicit CliListTest(TUsbIds ids = {})
      : fBus(ids),
        fFolder(std::filesystem::path(testing::TempDir()) /
                (std::string("umockdev_cli_") + testing::UnitTest::GetInstance()->current_test_info()->name() +
                 "_" + std::to_string(::getpid()))),
        fConfig("XDG_CONFIG_HOME", (fFolder / "config").string()),
        fData("XDG_DATA_HOME", (fFolder / "data").string()) {
    std::filesystem::remove_all(fFolder);
    std::filesystem::create_directories(fFolder / "config");
  }
  // The body runs before the members are destroyed, so the folder goes first and the environment
  // variables are restored after it.
  ~CliListTest() override { std::filesystem::remove_all(fFolder); }

  // A skip here keeps the test's body from running, so no test plugs devices into a bus that is
  // not mocked.
  void SetUp() override {
    if (!fBus.Mocked()) GTEST_SKIP() << "needs umockdev's preload library (umockdev-wrapper)";
  }

  std::filesystem::path SettingsFile() const { return fFolder / "config" / "tirlo-fwupd" / "settings.ini"; }
  // Replaces the whole file on each call. The stream is a temporary, closed at the end of the
  // statement, so the next run of the program reads the full text.
  void WriteSettings(const std::string& text) {
    std::filesystem::create_directories(SettingsFile().parent_path());
    std::ofstream(SettingsFile()) << text;
  }

  // The order of declaration matters: members are built in it, and `fConfig` and `fData` take
  // their values from `fFolder`.
  TUsbfsBus fBus;
  std::filesystem::path fFolder;
  TEnvVar fConfig, fData;
};

// The sensor is plugged first yet listed second, which shows that the order does not come from
// plugging. Firmware 0x0009 is offered an update on the sensor, while the trigger's 0x000B counts
// as up to date.
TEST_F(CliListTest, ListsTwoDevicesOfTheFamilyAtOnce) {
  fBus.Plug(sim::CreateDeviceModel(sim::SensorState(3, 0x0009)));
  fBus.Plug(sim::CreateDeviceModel(sim::TriggerState(3, 0x000B)));
  auto r = RunCliWith({"list", "--json"});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  auto devices = nlohmann::json::parse(r.Out);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["kind"], "trigger");  // the window's class order
  EXPECT_EQ(devices[0]["verdict"], "up to date");
  EXPECT_EQ(devices[1]["kind"], "sensor");
  EXPECT_EQ(devices[1]["verdict"], "update available");
  EXPECT_EQ(devices[1]["transport"], "winusb");
  EXPECT_EQ(devices[1]["serial"], sim::SensorState(3, 0x0009).SerialNum.ToStr());
}

TEST_F(CliListTest, DevicesThatCannotBeOpenedSayWhy) {
  // A process with the CAP_DAC_OVERRIDE capability, as root usually has, passes file permission
  // checks, so a denied device could not be shown under it. The object lives to the end of the
  // test and so covers the run below.
  TNoDacOverride asUser;
  fBus.Plug(sim::CreateDeviceModel(sim::SensorState(3, 0x0009)), {.NoAccess = true});
  fBus.Plug(sim::CreateDeviceModel(sim::TriggerState(3, 0x0009)), {.HeldElsewhere = true});
  auto r = RunCliWith({"list"});
  // Devices that cannot be opened are still listed, and the command succeeds.
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  EXPECT_NE(r.Out.find("trigger  \\\\?\\usb#vid_2b1a&pid_0005#"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  cannot open: in use by another program\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  cannot open: access denied\n"), std::string::npos) << r.Out;
  EXPECT_TRUE(r.Logged("Access to a device was denied: install the udev rule " + TAppSettings{}.UsbAccessRule +
                       " and replug the device."))
      << r.Out;
}

// A bus of another vendor: devices of the family under the ids a user sets.
class OtherIdsListTest : public CliListTest {
 protected:
  OtherIdsListTest() : CliListTest({.VendorId = 0x1209, .StubProductId = 0x1234}) {}
};

TEST_F(OtherIdsListTest, DevicesAreFoundByTheIdsOfTheSettingsFileAndCommandLine) {
  fBus.Plug(sim::CreateDeviceModel(sim::SensorState(3, 0x0009)));
  sim::TDeviceState erased = sim::TriggerState(3, 0x0009);
  erased.VersionFW = sim::kNoFirmware;  // comes up as its bootloader
  fBus.Plug(sim::CreateDeviceModel(erased));

  // With no settings file the default vendor id 0x2B1A applies, and both devices sit under 0x1209,
  // so neither is found.
  auto none = RunCliWith({"list"});
  EXPECT_EQ(none.Out, "No device with the USB vendor id 0x2B1A is present (set it in " + SettingsFile().string() +
                          " or with --usb-vendor-id).\n");

  // Sets the vendor id alone; the sensor then matches through the default product ids.
  WriteSettings("; the family's ids\n[usb]\nvendor_id = 0x1209\n");
  auto sensor = RunCliWith({"list", "--json"});
  ASSERT_EQ(sensor.Code, kExitOk) << sensor.Err;
  auto devices = nlohmann::json::parse(sensor.Out);
  ASSERT_EQ(devices.size(), 1u);  // the bootloader's product id is not the default one
  EXPECT_EQ(devices[0]["kind"], "sensor");

  // The value is read as hexadecimal even without 0x, so "1234" matches the bus's 0x1234. The
  // vendor id still comes from the settings file, so the two sources add up.
  auto both = RunCliWith({"list", "--json", "--usb-bootloader-product-id", "1234"});
  devices = nlohmann::json::parse(both.Out);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["kind"], "bootloader");

  // The command line wins over the file's 0x1209, which leaves no match again; the lower-case id
  // is printed in capitals.
  auto overridden = RunCliWith({"list", "--usb-vendor-id", "0x2b1a"});
  EXPECT_TRUE(overridden.Out.starts_with("No device with the USB vendor id 0x2B1A is present")) << overridden.Out;
}

TEST_F(OtherIdsListTest, MalformedIdsStopTheProgram) {
  struct Case {
    std::string Settings;
    std::vector<std::string> Args;
    std::string Error;
  };
  // One id has five digits, one has no hexadecimal digits, and "2B1AZ" has four good digits before
  // a bad letter, so reading just the start of the text would not do. The message names the file
  // or the option the id came from, and the `run` case shows that the check is not limited to
  // `list`.
  const Case cases[] = {
      {"[usb]\nvendor_id = 0x12345\n", {"list"},
       "Settings file " + SettingsFile().string() +
           ": vendor_id = 0x12345 is no USB id (four hexadecimal digits, like 0x2B1A)\n"},
      {"[usb]\nbootloader_product_id = zz\n", {"run"},
       "Settings file " + SettingsFile().string() +
           ": bootloader_product_id = zz is no USB id (four hexadecimal digits, like 0x2B1A)\n"},
      {"", {"list", "--usb-vendor-id", "2B1AZ"},
       "--usb-vendor-id 2B1AZ: no USB id (four hexadecimal digits, like 0x2B1A)\n"},
  };
  for (const Case& c : cases) {
    // Overwrites the settings of the case before, so that its bad id cannot cause this case's
    // error.
    WriteSettings(c.Settings);
    auto r = RunCliWith(c.Args);
    EXPECT_EQ(r.Code, kExitUsage) << c.Error;
    // Compares the whole error text, so any further output there fails the test too.
    EXPECT_EQ(r.Err, c.Error);
  }
}

}  // namespace
}  // namespace tirlo::test
