#pragma once
// A simulated machine installed for one test, with scripted devices.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/guid.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scripted_model.h"

namespace tirlo::test {

inline const TGUID kClassA = GuidFromText("{6A1F3C10-0000-4000-8000-0000000000A1}");
inline const TGUID kClassB = GuidFromText("{6A1F3C10-0000-4000-8000-0000000000B2}");

class TSimTest : public ::testing::Test {
 protected:
  // A scripted device of `cls`; the model stays reachable through Model().
  std::shared_ptr<sim::TSimDevice> Plug(const TGUID& cls, sim::TPlugOptions options = {},
                                        const std::string& serial = {}) {
    auto model = std::make_unique<sim::TScriptedModel>(cls, 0x1234, 0x0042, serial);
    return fMachine.Plug(std::move(model), options);
  }
  static sim::TScriptedModel& Model(const std::shared_ptr<sim::TSimDevice>& dev) {
    return static_cast<sim::TScriptedModel&>(*dev->Model());
  }

  sim::TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

}  // namespace tirlo::test
