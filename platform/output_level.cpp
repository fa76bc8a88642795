/*
 * Keeps one clamped level and forwards each change to the installed output; installing one does
 * not send it the current level.
 */
#include "platform/output_level.h"

#include <algorithm>

namespace platform {
namespace {
OutputLevel* output = nullptr;
double level_db = 0.0;
}  // namespace

void install_output_level(OutputLevel* o) { output = o; }
double output_level_db() { return level_db; }

void set_output_level_db(double db) {
  level_db = std::clamp(db, kMinLevelDb, 0.0);
  if (output) output->set_level_db(level_db);
}

}  // namespace platform
