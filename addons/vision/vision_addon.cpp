// The vision addon's Node-API surface: barcodeFormats, detectBarcodes and recognizeText.

#include <node_api.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "barcode_detection.h"
#include "barcode_formats.h"
#include "barcode_request.h"
#include "napi_arguments.h"
#include "text_recognition.h"
#include "json/BoundedJSON.h"

namespace tarvo::vision {
namespace {

constexpr char kDetectArgumentsError[] = "Barcode detection requires valid RGBA image bytes and dimensions.";
constexpr char kRecognizeArgumentsError[] =
    "Text recognition requires valid RGBA image bytes, dimensions and orientation.";
constexpr char kSettingsError[] = "Text recognition settings must be a json object.";
constexpr char kNotScheduled[] = "Barcode detection could not be scheduled.";
constexpr char kCancelled[] = "Barcode detection cancelled.";
// Both detectBarcodes and recognizeText take exactly this many arguments, so the one constant
// sizes their argument arrays and checks the count.
constexpr std::size_t kArgumentCount = 5;

// One detectBarcodes call, from the script thread to the worker pool and back.
struct BarcodeJob {
  // Null until napi_create_async_work fills it in; the failure path in detectBarcodes tests this
  // to know whether there is a work item to delete.
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::vector<std::uint8_t> pixels;
  std::string formats;
  // Written by runBarcodeJob and read by finishBarcodeJob. No lock is needed, because Node-API
  // runs the completion callback only after the execute callback has returned.
  std::string result;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool premultiplied = false;
};

// Builds the error object without throwing it, so that it can serve as a promise's rejection
// value.
napi_value errorWithMessage(napi_env env, const char* message) {
  napi_value text = nullptr, error = nullptr;
  napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text);
  napi_create_error(env, nullptr, text, &error);
  return error;
}

// Runs on a worker pool thread, where script values must not be touched: it uses only the job's
// own fields and leaves the environment parameter unnamed.
void runBarcodeJob(napi_env, void* data) {
  auto* job = static_cast<BarcodeJob*>(data);
  job->result = "[]";
  job->result = detectBarcodesJson(job->pixels.data(), job->width, job->height, job->premultiplied, job->formats);
}

// Runs back on the script thread, where the promise may be settled. Taking ownership first frees
// the job on both the resolve and the reject path.
void finishBarcodeJob(napi_env env, napi_status status, void* data) {
  std::unique_ptr<BarcodeJob> job(static_cast<BarcodeJob*>(data));
  if (status == napi_ok) {
    napi_value text = nullptr;
    napi_create_string_utf8(env, job->result.data(), job->result.size(), &text);
    napi_resolve_deferred(env, job->deferred, text);
  } else {
    napi_reject_deferred(env, job->deferred, errorWithMessage(env, kCancelled));
  }
  // The handle is read from the job, so this has to come before the job is destroyed at the end of
  // the scope.
  napi_delete_async_work(env, job->work);
}

napi_value barcodeFormats(napi_env env, napi_callback_info) {
  std::vector<std::string> names;
  try {
    barcodeFormatTable();
    BarcodeRequest request;
    const auto supported = request.supportedSymbologies();
    names = supportedFormatNames({supported.begin(), supported.end()});
  } catch (const std::exception&) {
    // A failure while gathering the names gives the script an empty array, not an exception.
    names.clear();
  }
  napi_value array = nullptr;
  napi_create_array_with_length(env, names.size(), &array);
  for (std::size_t i = 0; i < names.size(); ++i) {
    napi_value name = nullptr;
    napi_create_string_utf8(env, names[i].data(), names[i].size(), &name);
    napi_set_element(env, array, static_cast<std::uint32_t>(i), name);
  }
  return array;
}

napi_value detectBarcodes(napi_env env, napi_callback_info info) {
  std::size_t argc = kArgumentCount;
  napi_value argv[kArgumentCount] = {};
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::uint32_t width = 0, height = 0;
  bool premultiplied = false;
  std::string formats;
  // argc comes back as the number of arguments actually passed, so a call with six is refused just
  // as one with four is. The pixel count check stands last because it needs the width, height and
  // length that the earlier readers fill in.
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != kArgumentCount ||
      !readPixelArray(env, argv[0], bytes, length) || !readUint32(env, argv[1], width) ||
      !readUint32(env, argv[2], height) || !readBool(env, argv[3], premultiplied) || !readUtf8(env, argv[4], formats) ||
      !pixelCountMatches(width, height, length)) {
    napi_throw_type_error(env, nullptr, kDetectArgumentsError);
    return nullptr;
  }

  napi_value promise = nullptr;
  std::unique_ptr<BarcodeJob> job;
  try {
    job = std::make_unique<BarcodeJob>();
    job->pixels.assign(bytes, bytes + length);  // the caller may change its buffer at once
    job->formats = std::move(formats);
    job->width = width;
    job->height = height;
    job->premultiplied = premultiplied;
  } catch (const std::bad_alloc&) {
    // An allocation failure must not escape through the C callback. The empty job is turned into a
    // rejected promise below, once there is a promise to reject; bad arguments, by contrast, throw
    // at once.
    job.reset();
  }
  napi_deferred deferred = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) return nullptr;
  if (!job) {
    napi_reject_deferred(env, deferred, errorWithMessage(env, kNotScheduled));
    return promise;
  }
  job->deferred = deferred;

  napi_value resourceName = nullptr;
  napi_create_string_utf8(env, "barcode detection", NAPI_AUTO_LENGTH, &resourceName);
  napi_status status =
      napi_create_async_work(env, nullptr, resourceName, runBarcodeJob, finishBarcodeJob, job.get(), &job->work);
  // Queued only if creation succeeded; either failure ends in the same rejection.
  if (status == napi_ok) status = napi_queue_async_work(env, job->work);
  if (status != napi_ok) {
    if (job->work != nullptr) napi_delete_async_work(env, job->work);
    napi_reject_deferred(env, job->deferred, errorWithMessage(env, kNotScheduled));
    return promise;  // the job is freed here
  }
  // Ownership passes on only after queueing has succeeded. The completion callback needs this
  // thread's event loop, so it cannot free the job before this function returns.
  job.release();  // finishBarcodeJob frees it
  return promise;
}

// Works synchronously on the script thread, so the pixels are read in place without a copy and the
// script waits for the result. Orientations 1 to 8 are accepted; 0 and 9 raise the type error.
napi_value recognizeText(napi_env env, napi_callback_info info) {
  std::size_t argc = kArgumentCount;
  napi_value argv[kArgumentCount] = {};
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::uint32_t width = 0, height = 0, orientation = 0;
  std::string settingsText;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != kArgumentCount ||
      !readPixelArray(env, argv[0], bytes, length) || !readUint32(env, argv[1], width) ||
      !readUint32(env, argv[2], height) || !readUint32(env, argv[3], orientation) ||
      !readUtf8(env, argv[4], settingsText) || !pixelCountMatches(width, height, length) || orientation < 1 ||
      orientation > 8) {
    napi_throw_type_error(env, nullptr, kRecognizeArgumentsError);
    return nullptr;
  }

  const nlohmann::json settings = tarvo::parseJSON(settingsText);
  // Valid JSON that is not an object, such as [] or 5, is refused as well as text that does not
  // parse.
  if (settings.is_discarded() || !settings.is_object()) {
    napi_throw_type_error(env, nullptr, kSettingsError);
    return nullptr;
  }

  std::string text;
  try {
    // Writes compact JSON. The replace handler puts U+FFFD in place of invalid UTF-8 in recognised
    // text, where the default handler would throw and lose the whole result.
    text = recognizeTextInImage(bytes, width, height, orientation, settings)
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, e.what());
    return nullptr;
  }
  napi_value result = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &result);
  return result;
}

}  // namespace
}  // namespace tarvo::vision

extern "C" {

// Node looks this function up by its exact name when it loads the addon, hence the C linkage.
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace tarvo::vision;
  struct Entry {
    const char* name;
    napi_callback callback;
  };
  const Entry entries[] = {
      {"barcodeFormats", barcodeFormats},
      {"detectBarcodes", detectBarcodes},
      {"recognizeText", recognizeText},
  };
  // The size here, the loop bound and the count given to napi_define_properties must all change
  // together with the entries table.
  napi_property_descriptor properties[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    napi_value function = nullptr;
    napi_create_function(env, entries[i].name, NAPI_AUTO_LENGTH, entries[i].callback, nullptr, &function);
    // The function goes in the value slot, not the method slot, since it has already been created.
    // napi_default makes the property read-only, non-enumerable and non-configurable.
    properties[i] = {entries[i].name, nullptr, nullptr, nullptr, nullptr, function, napi_default, nullptr};
  }
  napi_define_properties(env, exports, 3, properties);
  return exports;
}

// Tells Node which Node-API version the addon expects, here 8.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return 8; }

}  // extern "C"
