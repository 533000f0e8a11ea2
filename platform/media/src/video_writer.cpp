/*
 * Writes movies through an encoder that lives in a separately loaded library. create checks the
 * size and file name first, then has encoderEntry load the library or find it already loaded, and
 * asks the entry for an encoder, which the State then owns. After that every call on the writer is
 * forwarded to that encoder. Failures come back as null or false, with the reason in the error
 * string.
 */
#include "tarvo/media/video_writer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "video_encoder.h"

namespace tarvo::media {
namespace {

// The encoder library's entry, loaded once per library file and kept for the life of the
// process (its encoders' code lives there); the loader's error text when it cannot be had.
VideoEncoderEntry encoderEntry(const std::filesystem::path& library, std::string& error) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::pair<VideoEncoderEntry, std::string>> loaded;
  // Held across the load as well, so two threads asking for the same library cannot both load it.
  std::lock_guard lock(mutex);
  auto found = loaded.find(library);
  if (found == loaded.end()) {
    VideoEncoderEntry entry = nullptr;
    std::string failure;
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call; RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
    if (void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      entry = reinterpret_cast<VideoEncoderEntry>(dlsym(handle, videoEncoderEntryName));
      if (!entry) failure = library.string() + " has no video encoder";
    } else {
      const char* reason = dlerror();
      failure = reason ? reason : library.string() + " cannot be loaded";
    }
    // Failures are stored too: a library that could not be loaded is not tried again, and later
    // calls get the same text.
    found = loaded.emplace(library, std::pair{entry, failure}).first;
  }
  if (!found->second.first) error = "no video encoder: " + found->second.second;
  return found->second.first;
}

}  // namespace

std::optional<std::string> videoContainer(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Taking the character as unsigned matters, since tolower is undefined for negative values other
  // than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mov") return "mov";
  if (extension == ".mp4") return "mp4";
  return std::nullopt;
}

// Clearing the lowest bit rounds down, so 1001 becomes 1000; 1 would become 0 and is raised to 2.
int evenDimension(int value) { return std::max(2, value & ~1); }

struct VideoWriter::State {
  std::unique_ptr<VideoEncoder> encoder;
};

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> VideoWriter::create(const std::filesystem::path& encoderLibrary,
                                                 const std::filesystem::path& path, int width, int height,
                                                 std::string& error) {
  // Both this and the name check come before the library is loaded, so a request refused here
  // costs no load.
  if (width < 2 || height < 2) {
    error = "video frames are too small";
    return nullptr;
  }
  auto container = videoContainer(path);
  if (!container) {
    error = "cannot write " + path.filename().string() + ": a movie file name ends in .mov or .mp4";
    return nullptr;
  }
  VideoEncoderEntry entry = encoderEntry(encoderLibrary, error);
  if (!entry) return nullptr;
  auto state = std::make_unique<State>();
  state->encoder.reset(entry(path, *container, evenDimension(width), evenDimension(height), error));
  if (!state->encoder) return nullptr;
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(state)));
}

int VideoWriter::width() const { return state_->encoder->width(); }
int VideoWriter::height() const { return state_->encoder->height(); }
std::uint64_t VideoWriter::frames() const { return state_->encoder->frames(); }

bool VideoWriter::append(const BGRAFrame& frame, std::int64_t timeUs, std::string& error) {
  return state_->encoder->append(frame, timeUs, error);
}

bool VideoWriter::finish(std::int64_t endUs, std::string& error) { return state_->encoder->finish(endUs, error); }

}  // namespace tarvo::media
