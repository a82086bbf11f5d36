#pragma once
// Time spent per import step, summed over a call (for measurements).
namespace library::commands {

struct ImportTimings {
  double digest_ms = 0;
  double copy_ms = 0;
  double metadata_ms = 0;  // metadata, cover and PDF rendering
  double database_ms = 0;
};

}  // namespace library::commands
