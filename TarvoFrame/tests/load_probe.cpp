// Loads the install tree's frame art the way the desktop does and prints how many
// devices it holds; a missing or malformed file stops the process.
#include <cstdio>

#include "frame_art.h"

int main() {
  const tarvo::frame::Art& art = tarvo::frame::loadFrameArt();
  std::printf("%zu devices\n", art.devices.size());
  return 0;
}
