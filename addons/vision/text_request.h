#pragma once
// The options of one text recognition request, set one by one from the scripts' settings.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "normalised_geometry.h"
#include "rgba_image.h"

namespace tarvo::vision {

// Error codes of recognition failures, numbered as the scripts' recogniser errors are.
enum class RecognitionErrorCode : int {
  kOperationFailed = 3,
  kInvalidOption = 5,
  kInternalError = 9,
  kInvalidImage = 13,
  kInvalidArgument = 14,
};

// The error domain reported when a failure carries none of its own.
inline constexpr const char* kDefaultErrorDomain = "com.apple.vision";

enum class RecognitionLevel { kAccurate = 0, kFast = 1 };

struct RecognitionError {
  std::string domain;  // empty: none of its own
  int code = 0;
  std::string description;
};

struct TextCandidate {
  std::string string;
  float confidence = 0;
};

struct TextObservation {
  float confidence = 0;
  NormalisedRect boundingBox;
  NormalisedPoint topLeft, topRight, bottomLeft, bottomRight;
  std::vector<TextCandidate> candidates;
};

class TextRequest {
 public:
  // Each setter takes the settings value as it came; a value of the wrong type is remembered
  // and makes the run fail with an invalid-option error instead of ending the process.
  void setRecognitionLevel(const nlohmann::json& value);
  void setRecognitionLanguages(const nlohmann::json& value);
  void setCustomWords(const nlohmann::json& value);
  void setUsesLanguageCorrection(const nlohmann::json& value);
  void setAutomaticallyDetectsLanguage(const nlohmann::json& value);
  void setMinimumTextHeight(const nlohmann::json& value);
  void setRegionOfInterest(const nlohmann::json& value);

  RecognitionLevel recognitionLevel() const { return level_; }
  const std::vector<std::string>& recognitionLanguages() const { return languages_; }
  const std::vector<std::string>& customWords() const { return customWords_; }
  bool usesLanguageCorrection() const { return correction_; }
  bool automaticallyDetectsLanguage() const { return automaticLanguage_; }
  float minimumTextHeight() const { return minimumTextHeight_; }
  const NormalisedRect& regionOfInterest() const { return regionOfInterest_; }

  // Runs on the upright image; on failure `error` says why.
  bool perform(const GreyImage& image, std::optional<RecognitionError>& error);

  const std::vector<TextObservation>& results() const { return results_; }
  unsigned revision() const;

 private:
  void refuse(const char* key);

  RecognitionLevel level_ = RecognitionLevel::kAccurate;
  std::vector<std::string> languages_;
  std::vector<std::string> customWords_;
  bool correction_ = false;
  bool automaticLanguage_ = false;
  float minimumTextHeight_ = 0;
  NormalisedRect regionOfInterest_;
  std::optional<std::string> refusedKey_;
  std::vector<TextObservation> results_;
};

// The recogniser's language code for a language identifier ("en-US" -> "eng"); the identifier
// itself when it already is one.
std::string recogniserLanguageCode(const std::string& identifier);

}  // namespace tarvo::vision
