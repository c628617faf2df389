/*
 * Wires the parts to one platform; members initialize in header order, so texts exists before
 * files and log.
 */
#include "session/session.h"

namespace kesto {

Session::Session(Platform& platform_in, Link& link_in)
    : platform(platform_in),
      link(link_in),
      files(platform_in, texts),
      log(platform_in, files, texts),
      work_block(platform_in),
      handheld_block(platform_in),
      merged_block(platform_in) {
  texts.platform = &platform;
}

}  // namespace kesto
