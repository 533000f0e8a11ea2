/*
 * Turns an RGBA buffer and a JSON settings object into a JSON answer. The buffer first becomes an
 * upright grey image, then each setting present is handed to a TextRequest, which runs the
 * recogniser, and its observations are copied into the result. A bad image, a refused setting, a
 * failed run or an exception from the run all come back as an object with one error member.
 */
#include "text_recognition.h"

#include <exception>
#include <optional>

#include "rgba_image.h"
#include "text_request.h"

namespace tarvo::vision {
namespace {

using nlohmann::json;
// Results keep their members in the documented order, which readers of the text may rely on.
using Result = nlohmann::ordered_json;

Result errorResult(const std::string& domain, int code, const std::string& description) {
  return Result{
      {"error",
       {{"domain", domain.empty() ? kDefaultErrorDomain : domain}, {"code", code}, {"description", description}}}};
}

Result pair(const NormalisedPoint& p) { return Result::array({p.x, p.y}); }

}  // namespace

Result recognizeTextInImage(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                            std::uint32_t orientation, const json& settings) {
  // The colours are taken as premultiplied; straight alpha would give wrong grey levels wherever a
  // pixel is not opaque.
  const auto image = makeUprightGreyImage({rgba, width, height, true}, orientation);
  if (!image) {
    return errorResult(kDefaultErrorDomain, static_cast<int>(RecognitionErrorCode::kInvalidImage),
                       "The image could not be created.");
  }

  TextRequest request;
  // An absent key leaves the request's default alone, and settings that are not an object count as
  // empty. A key set to null is present, so its setter sees the null and refuses it.
  auto apply = [&](const char* key, void (TextRequest::*setter)(const json&)) {
    if (settings.is_object() && settings.contains(key)) (request.*setter)(settings.at(key));
  };
  // The request remembers only the first refusal, so with several bad values the order of these
  // calls decides which one is reported.
  apply("level", &TextRequest::setRecognitionLevel);
  apply("languages", &TextRequest::setRecognitionLanguages);
  apply("customWords", &TextRequest::setCustomWords);
  apply("correction", &TextRequest::setUsesLanguageCorrection);
  apply("automaticLanguage", &TextRequest::setAutomaticallyDetectsLanguage);
  apply("minimumTextHeight", &TextRequest::setMinimumTextHeight);
  apply("regionOfInterest", &TextRequest::setRegionOfInterest);

  std::optional<RecognitionError> error;
  bool ran = false;
  try {
    ran = request.perform(*image, error);
  } catch (const std::exception& e) {
    // Exceptions stop here and become an ordinary error result, with the exception's text as its
    // description.
    error = RecognitionError{"", static_cast<int>(RecognitionErrorCode::kInternalError), e.what()};
  }
  if (!ran) {
    // A run that fails without giving a reason still yields an error object, with code 0 and an
    // empty description.
    if (!error) return errorResult("", 0, "");
    return errorResult(error->domain, error->code, error->description);
  }

  Result observations = Result::array();
  for (const auto& observation : request.results()) {
    Result candidates = Result::array();
    for (const auto& candidate : observation.candidates) {
      candidates.push_back({{"string", candidate.string}, {"confidence", candidate.confidence}});
    }
    // The box is a reference into the request's results, which stay unchanged while the answer is
    // built.
    const NormalisedRect& box = observation.boundingBox;
    observations.push_back({
        {"confidence", observation.confidence},
        {"boundingBox", Result::array({box.x, box.y, box.width, box.height})},
        {"topLeft", pair(observation.topLeft)},
        {"topRight", pair(observation.topRight)},
        {"bottomLeft", pair(observation.bottomLeft)},
        {"bottomRight", pair(observation.bottomRight)},
        {"candidates", std::move(candidates)},
    });
  }
  return Result{{"revision", request.revision()}, {"observations", std::move(observations)}};
}

}  // namespace tarvo::vision
