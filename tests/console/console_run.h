#pragma once
// Scripted runs of the real program from a scratch directory that holds a
// call sign, so the console starts at once without the prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/vgm_reader.h"

namespace console_test {

class ConsoleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  }
  // The keys come from a script; args are further options.
  test_support::RunResult run(const std::string& keys, std::vector<std::string> args = {}) {
    return test_support::run_mthell(dir, args, &keys);
  }
  // The same with every chip register write captured; they are in `writes`
  // afterwards.
  test_support::RunResult run_captured(const std::string& keys) {
    test_support::RunResult r = run(keys, {"--capture", (dir / "cap.vgm").string()});
    writes = test_support::read_vgm_writes(test_support::read_file(dir / "cap.vgm"));
    return r;
  }

  std::filesystem::path dir;
  std::vector<test_support::TimedWrite> writes;
};

}  // namespace console_test
