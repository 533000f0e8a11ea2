/*
 * Holds the settings of one text request, runs Tesseract with them and keeps the lines it finds.
 * The setters check only the type of a value and note the first one refused; ranges and language
 * availability are checked when the request is performed. That run picks the languages, cuts out
 * the region of interest, recognises it, and turns each line's pixel box into normalised
 * coordinates with the origin at the bottom left. Callers set everything first, perform, and read
 * the results only if it returned true.
 */
#include "text_request.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarvo::vision {
namespace {

using nlohmann::json;

RecognitionError makeError(RecognitionErrorCode code, std::string description) {
  // The domain is left empty, and recognizeTextInImage puts the default in its place.
  return RecognitionError{"", static_cast<int>(code), std::move(description)};
}

// Language identifiers scripts pass (BCP 47) and the recogniser's own codes for them.
struct LanguageName {
  const char* identifier;
  const char* code;
};
// Identifiers are compared with lowercased input, so entries here must be lowercase. Several may
// share a code, as the two Norwegian ones do.
constexpr LanguageName kLanguages[] = {
    {"en", "eng"},          {"de", "deu"},        {"fr", "fra"},          {"es", "spa"},        {"it", "ita"},
    {"pt", "por"},          {"nl", "nld"},        {"sv", "swe"},          {"da", "dan"},        {"no", "nor"},
    {"nb", "nor"},          {"fi", "fin"},        {"pl", "pol"},          {"cs", "ces"},        {"ru", "rus"},
    {"uk", "ukr"},          {"tr", "tur"},        {"ar", "ara"},          {"he", "heb"},        {"ja", "jpn"},
    {"ko", "kor"},          {"vi", "vie"},        {"th", "tha"},          {"id", "ind"},        {"ms", "msa"},
    {"zh-hans", "chi_sim"}, {"zh-cn", "chi_sim"}, {"zh-hant", "chi_tra"}, {"zh-tw", "chi_tra"}, {"zh-hk", "chi_tra"},
    {"zh", "chi_sim"},
};

std::string lowercase(std::string text) {
  // The cast is needed because tolower is undefined for negative values, which bytes of UTF-8 text
  // can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A private file of custom words for the recogniser's dictionary, removed when done.
class WordsFile {
 public:
  // Failure does not throw: the path stays empty, and the request then runs without custom words.
  explicit WordsFile(const std::vector<std::string>& words) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored, so the file's place never depends on the current
    // directory.
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tarvo-words-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());  // created 0600
    if (fd < 0) return;
    std::string body;
    for (const auto& word : words) {
      // One word a line; words with line breaks or spaces cannot be dictionary entries.
      if (word.empty() || word.find_first_of(" \t\r\n") != std::string::npos) continue;
      body += word;
      body += '\n';
    }
    // A short write counts as failure, since a cut-off list could end in half a word.
    const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ::close(fd);
    path_ = name.data();
    if (!written) {
      ::unlink(path_.c_str());
      // Clearing the path tells the caller there is no file, and keeps the destructor from
      // unlinking the name again.
      path_.clear();
    }
  }
  ~WordsFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A copy would hold the same path, and the first of the two destroyed would delete the file
  // under the other.
  WordsFile(const WordsFile&) = delete;
  WordsFile& operator=(const WordsFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string joinLanguages(const std::vector<std::string>& codes) {
  std::string joined;
  for (const auto& code : codes) {
    // Tesseract takes several languages as one string joined with plus signs, such as "eng+deu".
    if (!joined.empty()) joined += '+';
    joined += code;
  }
  return joined;
}

}  // namespace

// The full identifier is tried before its primary part, so "zh-Hant" finds Traditional Chinese
// instead of the plain "zh" entry. "en-US" has no entry of its own and falls back to "en", giving
// "eng". A name unknown both ways, such as "deu", is returned as given, so the recogniser's own
// codes work too.
std::string recogniserLanguageCode(const std::string& identifier) {
  const std::string lower = lowercase(identifier);
  for (const auto& language : kLanguages) {
    if (lower == language.identifier) return language.code;
  }
  const std::string primary = lower.substr(0, lower.find_first_of("-_"));
  for (const auto& language : kLanguages) {
    if (primary == language.identifier) return language.code;
  }
  return identifier;
}

void TextRequest::refuse(const char* key) {
  // A later valid value does not clear the refusal, so one bad setting is enough to make perform
  // fail.
  if (!refusedKey_) refusedKey_ = key;
}

void TextRequest::setRecognitionLevel(const json& value) {
  if (!value.is_number()) return refuse("level");
  // Only exactly 1 selects the fast level; any other number means accurate.
  level_ = value.get<double>() == 1.0 ? RecognitionLevel::kFast : RecognitionLevel::kAccurate;
}

void TextRequest::setRecognitionLanguages(const json& value) {
  if (!value.is_array()) return refuse("languages");
  // A bad element leaves the list half filled, which does no harm because the refusal stops
  // perform before the list is used.
  languages_.clear();
  for (const auto& element : value) {
    if (!element.is_string()) return refuse("languages");
    languages_.push_back(element.get<std::string>());
  }
}

void TextRequest::setCustomWords(const json& value) {
  if (!value.is_array()) return refuse("customWords");
  customWords_.clear();
  for (const auto& element : value) {
    if (!element.is_string()) return refuse("customWords");
    customWords_.push_back(element.get<std::string>());
  }
}

void TextRequest::setUsesLanguageCorrection(const json& value) {
  if (!value.is_boolean()) return refuse("correction");
  correction_ = value.get<bool>();
}

void TextRequest::setAutomaticallyDetectsLanguage(const json& value) {
  if (!value.is_boolean()) return refuse("automaticLanguage");
  automaticLanguage_ = value.get<bool>();
}

void TextRequest::setMinimumTextHeight(const json& value) {
  if (!value.is_number()) return refuse("minimumTextHeight");
  // The value is a fraction of the whole image's height, compared with each line's box after
  // recognition.
  minimumTextHeight_ = static_cast<float>(value.get<double>());
}

void TextRequest::setRegionOfInterest(const json& value) {
  if (!value.is_array() || value.size() != 4) return refuse("regionOfInterest");
  double parts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return refuse("regionOfInterest");
    // Values are gathered first and stored together, so a refused region leaves the earlier one
    // whole. Their range is not checked here but in perform, where the image size is known.
    parts[i] = value[i].get<double>();
  }
  regionOfInterest_ = {parts[0], parts[1], parts[2], parts[3]};
}

unsigned TextRequest::revision() const {
  // The recogniser's major version is the revision of the request that ran.
  return static_cast<unsigned>(std::strtoul(tesseract::TessBaseAPI::Version(), nullptr, 10));
}

// Returns true when recognition ran, even if it found no text; on each path that returns false,
// error has been set. Results of an earlier run are dropped first, so a failed run leaves none
// behind.
bool TextRequest::perform(const GreyImage& image, std::optional<RecognitionError>& error) {
  results_.clear();
  error.reset();
  if (refusedKey_) {
    error = makeError(RecognitionErrorCode::kInvalidOption,
                      "The text recognition setting \"" + *refusedKey_ + "\" has a value of the wrong type.");
    return false;
  }
  if (image.width <= 0 || image.height <= 0) {
    error = makeError(RecognitionErrorCode::kInvalidImage, "The image could not be created.");
    return false;
  }

  std::vector<std::string> codes;
  for (const auto& language : languages_) codes.push_back(recogniserLanguageCode(language));

  // Names and values are matched by position, so each name added needs its value added at the same
  // place.
  std::vector<std::string> names = {"debug_file"};
  std::vector<std::string> values = {"/dev/null"};  // the recogniser's chatter is not ours to log
  if (!correction_) {
    // These dictionaries are loaded while the recogniser starts, so they must be switched off
    // through the start settings; setting them afterwards would be too late.
    names.insert(names.end(), {"load_system_dawg", "load_freq_dawg"});
    values.insert(values.end(), {"0", "0"});
  }
  // Declared outside the block below so that the file still exists when the recogniser is started,
  // including a second start with other languages. Custom words are ignored when correction is
  // off.
  std::unique_ptr<WordsFile> words;
  if (correction_ && !customWords_.empty()) {
    words = std::make_unique<WordsFile>(customWords_);
    if (!words->path().empty()) {
      names.push_back("user_words_file");
      values.push_back(words->path());
    }
  }

  tesseract::TessBaseAPI api;
  auto start = [&](const std::string& languages) {
    // Init returns 0 on success. The final false lets settings with debug in their name through,
    // which debug_file needs.
    return api.Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0;
  };
  // Start with English to learn which languages are installed; asking the recogniser for a
  // missing one would have it complain on standard error.
  if (!start("eng")) {
    error = makeError(RecognitionErrorCode::kInternalError, "The text recogniser could not be started.");
    return false;
  }
  std::vector<std::string> installed;
  api.GetAvailableLanguagesAsVector(&installed);
  auto isInstalled = [&](const std::string& code) {
    return std::find(installed.begin(), installed.end(), code) != installed.end();
  };
  // Languages named by the caller win; automatic detection matters only when none are named.
  std::vector<std::string> wanted = codes;
  if (codes.empty() && automaticLanguage_) {
    // Detecting the language means offering the recogniser every language installed.
    for (const auto& code : installed) {
      // These two data files hold script and orientation detection and equation detection, not
      // languages to read.
      if (code != "osd" && code != "equ") wanted.push_back(code);
    }
  }
  // Checked before the restart, so a missing language gives an argument error. The message shows
  // the identifiers as the caller wrote them, not the codes.
  for (const auto& code : codes) {
    if (!isInstalled(code)) {
      error = makeError(RecognitionErrorCode::kInvalidArgument,
                        "The recognition languages \"" + joinLanguages(languages_) + "\" are not available.");
      return false;
    }
  }
  // The recogniser already runs with English, so the second start is skipped when nothing else is
  // wanted, as with no languages at all or just "en-US".
  if (!wanted.empty() && wanted != std::vector<std::string>{"eng"}) {
    api.End();
    if (!start(joinLanguages(wanted))) {
      error = makeError(RecognitionErrorCode::kInternalError, "The text recogniser could not be started.");
      return false;
    }
  }

  // The fast level saves the extra attempt at reading lines as light text on dark. It is set after
  // the last start, because End discards the earlier engine with its settings.
  if (level_ == RecognitionLevel::kFast) api.SetVariable("tessedit_do_invert", "0");
  api.SetPageSegMode(tesseract::PSM_AUTO);

  const double W = image.width, H = image.height;
  const NormalisedRect& roi = regionOfInterest_;
  // Both sizes must be zero; a region with only one zero side goes on to the check below and is
  // refused.
  const bool wholeImage = roi.width == 0 && roi.height == 0;  // the rectangle an absent setting gives
  int left = 0, top = 0, width = image.width, height = image.height;
  if (!wholeImage) {
    // The region is normalised with the origin at the bottom left; pixel rows count from the top.
    const double l = std::clamp(std::floor(roi.x * W), 0.0, W);
    // Edges are rounded outward so that partly covered pixels are kept, and clamped while still
    // doubles so that huge values cannot overflow the conversion to int.
    const double r = std::clamp(std::ceil((roi.x + roi.width) * W), 0.0, W);
    // On a 200 row image the region [0, 0.5, 1, 0.5] gives top 0 and bottom 100, the upper half.
    const double t = std::clamp(std::floor((1.0 - roi.y - roi.height) * H), 0.0, H);
    const double b = std::clamp(std::ceil((1.0 - roi.y) * H), 0.0, H);
    // After clamping, this one test catches regions outside the image as well as zero or negative
    // sizes.
    if (r <= l || b <= t) {
      error = makeError(RecognitionErrorCode::kInvalidArgument, "The region of interest lies outside the image.");
      return false;
    }
    left = static_cast<int>(l);
    top = static_cast<int>(t);
    width = static_cast<int>(r - l);
    height = static_cast<int>(b - t);
  }
  // The recogniser's own rectangle setting misreads lines with its line model (a region across
  // the full width reads the wrong line), so it is given the region alone as its image: the
  // region's rows, read in place with the whole image's row length.
  const std::uint8_t* regionStart = image.pixels.data() + std::size_t(top) * image.width + left;
  // One byte a pixel. The row length is the whole image's width even for a narrow region, or each
  // row would start at the wrong place.
  api.SetImage(regionStart, width, height, 1, image.width);
  // Has to follow SetImage, and gives the recogniser a fixed resolution for a buffer that carries
  // none.
  api.SetSourceResolution(300);

  if (api.Recognize(nullptr) != 0) {
    error = makeError(RecognitionErrorCode::kOperationFailed, "Text recognition failed.");
    return false;
  }

  // The iterator is ours to delete and reads the recogniser's data; being declared after api, it
  // is destroyed before it.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return true;
  const auto level = tesseract::RIL_TEXTLINE;
  do {
    // In a do-while loop, continue jumps to the condition, so skipping a line still moves on to
    // the next one.
    if (it->Empty(level)) continue;
    // The text comes as an array made with new[], which the caller has to free.
    std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
    std::string text = raw ? raw.get() : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) continue;
    int l = 0, t = 0, r = 0, b = 0;
    if (!it->BoundingBox(level, &l, &t, &r, &b)) continue;
    // Boxes within the region, placed back in the whole image.
    l += left;
    r += left;
    t += top;
    b += top;

    TextObservation observation;
    // Tesseract gives confidence as a percentage, so 93 becomes 0.93.
    observation.confidence = std::clamp(it->Confidence(level) / 100.0f, 0.0f, 1.0f);
    // W and H are those of the whole image. Rows 39 to 81 of 120 give y = 1 - 81 / 120 = 0.325 and
    // a height of 0.35.
    observation.boundingBox = {l / W, 1.0 - b / H, (r - l) / W, (b - t) / H};
    // The height is measured against the whole image even when a smaller region was read.
    if (observation.boundingBox.height < minimumTextHeight_) continue;
    const NormalisedRect& box = observation.boundingBox;
    observation.topLeft = {box.x, box.y + box.height};
    observation.topRight = {box.x + box.width, box.y + box.height};
    observation.bottomLeft = {box.x, box.y};
    observation.bottomRight = {box.x + box.width, box.y};
    // Each line gets exactly one candidate, with the same confidence as the observation.
    observation.candidates.push_back({text, observation.confidence});
    results_.push_back(std::move(observation));
  } while (it->Next(level));
  return true;
}

}  // namespace tarvo::vision
