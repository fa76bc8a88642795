// Key scripts: the fuzz bytes are a script for KeyScript::parse. A script that
// parses and stays short (kMaxEvents entries, kMaxScriptMs of program time)
// then drives a console run, with a message file for F8 and snaps dumped to
// /dev/null; a longer one is only parsed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "fuzz/fuzz_rig.h"
#include "platform/key_script.h"

namespace {

constexpr size_t kMaxEvents = 128;
constexpr uint64_t kMaxScriptMs = 120000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ConsoleRig rig;
  static platform::KeyScript script;
  static std::FILE* const snaps = std::fopen("/dev/null", "w");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!script.parse(text, error)) {
    fuzz::require(!error.empty() && script.events().empty(), "a failed parse says why and leaves no events");
    fuzz::require(error.find(':') != std::string::npos, "a parse error begins with LINE:COLUMN");
    return 0;
  }
  const auto& events = script.events();
  uint64_t last_ms = 0;
  for (const auto& e : events) {
    fuzz::require(e.at_ms >= last_ms, "event times never go back");
    last_ms = e.at_ms;
    if (e.kind == platform::KeyScript::Kind::kKey) fuzz::require(e.code != 0, "no key code 0");
  }
  if (events.size() > kMaxEvents || last_ms > kMaxScriptMs) return 0;

  rig.start(fuzz::ConsoleRig::Bus::kSilent, "G4ABC");
  rig.files.put("msg.txt", "CQ TEST de G4ABC\n");
  script.set_snap_output(snaps);
  platform::install_keys(&script);
  fuzz::require(console_main() == 1, "a scripted console run ends with status 1");
  fuzz::ConsoleRig::check_screen();
  return 0;
}
