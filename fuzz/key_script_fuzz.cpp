// Key scripts: the fuzz bytes are a script for KeyScript::parse. A script that
// parses and stays short (kMaxEvents entries, kMaxScriptMs of program time)
// then drives a console run with snaps dumped to /dev/null; a longer one is
// only parsed. The input's length picks the situation, so the script also
// meets the prompts that block for a key: an even length gives a message
// file for F8, an odd one none; a length of 2 or 3 modulo 4 starts without a
// call sign, and the script answers the prompt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "fuzz/fuzz_rig.h"
#include "platform/terminal/key_script.h"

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

  const bool asks_call = size % 4 >= 2;
  rig.start(fuzz::ConsoleRig::Bus::kSilent, asks_call ? "X" : "G4ABC");
  if (size % 2 == 0) rig.files.put("msg.txt", "CQ TEST de G4ABC\n");
  script.set_snap_output(snaps);
  platform::install_keys(&script);
  const int status = console_main();
  fuzz::require(status == 1 || (asks_call && status == -1), "a scripted console run ends with 1 (-1 at the prompt)");
  fuzz::ConsoleRig::check_screen();
  if (status == 1) fuzz::ConsoleRig::check_shut_down();
  return 0;
}
