#pragma once
// The user's home folder, as the desktop's other programs find it.

#include <filesystem>

namespace tarvo {

// $HOME when it is set and not empty, else the home folder of this user's account entry; "/"
// when neither says one.
std::filesystem::path homeFolder();

}  // namespace tarvo
