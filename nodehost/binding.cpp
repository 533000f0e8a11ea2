// The linked binding `tarvo_app`: the script's way to receive records and scheme
// requests, answer them, reach pages, drive surface layers and frame links, decode image
// bitmaps, learn permission states and show notifications. Every function runs on the
// Node thread; work on WebKit and GTK objects goes to the main thread.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <node.h>
#include <node_api.h>
#include <cstring>
#include <nlohmann/json.hpp>

#include "nodehost/application_activity.h"
#include "nodehost/frame_link.h"
#include "nodehost/image_bitmap.h"
#include "nodehost/node_host.h"
#include "nodehost/node_runtime.h"
#include "nodehost/node_window.h"
#include "nodehost/notification_events.h"
#include "nodehost/page_bridge.h"
#include "nodehost/permission_states.h"
#include "realm/notifications/tarvo_notification_center.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"
#include "json/BoundedJSON.h"

namespace tarvo::nodehost {

// A script handle to a surface layer: the binding holds no reference of its own.
struct SurfaceLayerHandle {
  // Both pointers are locked at each use: presented returns null once the layer is gone, and
  // releaseSurfaceLayer has nothing to remove once either is.
  std::weak_ptr<realm::TarvoSurfaceLayer> layer;
  std::weak_ptr<realm::TarvoSurfaces> surfaces;
};

namespace {

// count goes in as the room in values and comes back as the number of arguments the script passed.
// An index at or past it gives nullptr, which the read functions below turn into an empty string,
// zero, false or no bytes, so callers need not check for missing arguments.
struct Arguments {
  napi_value values[6]{};
  size_t count = 6;
  napi_value self = nullptr;
  Arguments(napi_env env, napi_callback_info info) { napi_get_cb_info(env, info, &count, values, &self, nullptr); }
  napi_value operator[](size_t i) const { return i < count ? values[i] : nullptr; }
};

napi_value undefined(napi_env env) {
  napi_value value;
  napi_get_undefined(env, &value);
  return value;
}
napi_value null(napi_env env) {
  napi_value value;
  napi_get_null(env, &value);
  return value;
}
napi_value string(napi_env env, const std::string& text) {
  napi_value value;
  napi_create_string_utf8(env, text.data(), text.size(), &value);
  return value;
}
// Asks for the length in bytes first, then reads into a string of that size. The second call is
// told length + 1 because Node-API also writes a terminating zero, which lands on the string's
// own. A value that is not a string gives an empty string; use isString where the two must be told
// apart.
std::string readString(napi_env env, napi_value value) {
  size_t length = 0;
  if (!value || napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return {};
  std::string text(length, '\0');
  napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  return text;
}
bool isString(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  return value && napi_typeof(env, value, &type) == napi_ok && type == napi_string;
}
// A failed conversion leaves the 0 set beforehand, so a value of another type reads as 0. The
// other number and flag readers work the same way.
int64_t readInt64(napi_env env, napi_value value) {
  int64_t number = 0;
  if (value) napi_get_value_int64(env, value, &number);
  return number;
}
int32_t readInt32(napi_env env, napi_value value) {
  int32_t number = 0;
  if (value) napi_get_value_int32(env, value, &number);
  return number;
}
uint32_t readUint32(napi_env env, napi_value value) {
  uint32_t number = 0;
  if (value) napi_get_value_uint32(env, value, &number);
  return number;
}
bool readBool(napi_env env, napi_value value) {
  bool flag = false;
  if (value) napi_get_value_bool(env, value, &flag);
  return flag;
}
// Accepts both forms of handle given out here: surfaceLayer returns a BigInt, frameLink a Number.
// 0 stands for no handle. A BigInt that does not fit 64 unsigned bits, such as -1n, gives 0
// instead of a wrapped id, and so does a Number that is zero or negative.
uint64_t readHandle(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (!value || napi_typeof(env, value, &type) != napi_ok) return 0;
  if (type == napi_bigint) {
    uint64_t id = 0;
    bool lossless = false;
    napi_get_value_bigint_uint64(env, value, &id, &lossless);
    return lossless ? id : 0;
  }
  if (type == napi_number) {
    int64_t id = 0;
    napi_get_value_int64(env, value, &id);
    return id > 0 ? uint64_t(id) : 0;
  }
  return 0;
}
// The bytes of a typed array (its own view only) or a whole ArrayBuffer.
std::vector<uint8_t> readBytes(napi_env env, napi_value value) {
  // The result is a copy, so it can go to another thread while the script changes or drops its
  // buffer. Values of other kinds give no bytes.
  bool is = false;
  if (value && napi_is_typedarray(env, value, &is) == napi_ok && is) {
    napi_typedarray_type type;
    size_t length = 0, offset = 0;
    void* data = nullptr;
    napi_value buffer;
    napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, &offset);
    // Node-API reports the length in elements, so it is scaled to bytes: a Float32Array of 3
    // elements gives 3 * 4 = 12. The one-byte kinds keep the default of 1.
    size_t element = 1;
    switch (type) {
      case napi_int16_array:
      case napi_uint16_array: element = 2; break;
      case napi_int32_array:
      case napi_uint32_array:
      case napi_float32_array: element = 4; break;
      case napi_float64_array:
      case napi_bigint64_array:
      case napi_biguint64_array: element = 8; break;
      default: break;
    }
    auto* bytes = static_cast<uint8_t*>(data);  // already at the view's first element
    return bytes ? std::vector<uint8_t>(bytes, bytes + length * element) : std::vector<uint8_t>{};
  }
  if (value && napi_is_arraybuffer(env, value, &is) == napi_ok && is) {
    void* data = nullptr;
    size_t length = 0;
    napi_get_arraybuffer_info(env, value, &data, &length);
    auto* bytes = static_cast<uint8_t*>(data);
    return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>{};
  }
  return {};
}
napi_value arrayBuffer(napi_env env, const void* bytes, size_t size) {
  void* data = nullptr;
  napi_value buffer;
  napi_create_arraybuffer(env, size, &data, &buffer);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size) std::memcpy(data, bytes, size);
  return buffer;
}

// The window of a session's page, through the main thread; none while a stop is pending.
std::shared_ptr<NodeWindow> sessionWindow(const std::string& session) {
  std::shared_ptr<NodeWindow> window;
  performOnMainAndWait([&] {
    NodeHost& host = nodeHost();
    if (host.stopPending() || !host.bridge()) return;
    WebKitWebView* web = host.bridge()->pageWebView(session);
    if (web) window = host.windowOf(web);
  });
  return window;
}

// ---- records ----

void dispatchRecord(napi_env env, napi_value, void* context, void* data) {
  // Owns the record from here on, so it is freed on every path, including the early return during
  // teardown.
  std::unique_ptr<NodeRecord> record(static_cast<NodeRecord*>(data));
  if (!env) return;  // the environment is being torn down
  // The context is the reference made in listen to an array of three callbacks: messages at 0,
  // scheme requests at 1, quitting at 2.
  auto* callbacks = static_cast<napi_ref>(context);
  napi_value list;
  if (napi_get_reference_value(env, callbacks, &list) != napi_ok || !list) return;
  napi_value callback;
  napi_value global = undefined(env);
  napi_value result;
  // Checked first, because a record that asks Node to quit would otherwise be delivered as an
  // ordinary message or request.
  if (quitsNode(record->session, record->text, record->requestId)) {
    napi_get_element(env, list, 2, &callback);
    napi_call_function(env, global, callback, 0, nullptr, &result);
  } else if (record->requestId != 0) {
    napi_get_element(env, list, 1, &callback);
    // A request without a body reaches the script as an empty ArrayBuffer, not as null.
    const auto& body = record->body ? *record->body : std::vector<uint8_t>{};
    napi_value args[4];
    napi_create_int64(env, record->requestId, &args[0]);
    args[1] = string(env, record->url);
    args[2] = string(env, record->method);
    args[3] = arrayBuffer(env, body.data(), body.size());
    napi_call_function(env, global, callback, 4, args, &result);
  } else {
    napi_get_element(env, list, 0, &callback);
    napi_value args[2] = {string(env, record->session), string(env, record->text)};
    napi_call_function(env, global, callback, 2, args, &result);
  }
}

napi_value listen(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  napi_value list;
  napi_create_array_with_length(env, 3, &list);
  // Callbacks left out are stored as undefined, so the array always has its three places and the
  // indexes in dispatchRecord hold.
  for (uint32_t i = 0; i < 3; ++i) napi_set_element(env, list, i, args[i] ? args[i] : undefined(env));
  napi_ref callbacks;
  // The count of 1 makes the reference strong: nothing else here keeps the array and its callbacks
  // from being collected after listen returns.
  napi_create_reference(env, list, 1, &callbacks);
  napi_threadsafe_function call;
  napi_value name = string(env, "tarvo_app");
  // Takes no script function, since dispatchRecord picks one for each record. The queue size of 0
  // means no limit. This function is not unreferenced like the others below, so it keeps the event
  // loop alive while the script listens.
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, callbacks, dispatchRecord,
                                      &call) != napi_ok)
    return undefined(env);
  nodeHost().records().listen(call);
  return undefined(env);
}

napi_value finish(napi_env env, napi_callback_info) {
  // The record queue is finished before the environment is stopped.
  nodeHost().records().finish();
  // Ends this environment's event loop (the "node host" thread then ends).
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (auto* environment = node::GetCurrentEnvironment(isolate->GetCurrentContext())) node::Stop(environment);
  return undefined(env);
}

napi_value profileCleared(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  int64_t id = readInt64(env, args[0]);
  std::optional<std::string> error;
  // Only a string counts as an error. Null, undefined or a missing argument leaves it empty, and
  // an empty string is still passed on as an error.
  if (isString(env, args[1])) error = readString(env, args[1]);
  dispatch::mainQueue().async([id, error] { nodeHost().profileCleared(id, error); });
  return undefined(env);
}

napi_value toPage(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  std::string session = readString(env, args[0]);
  std::string message = readString(env, args[1]);
  // Returns to the script before the delivery. The bridge is looked up when the block runs on the
  // main thread, and a message that finds none by then is dropped.
  dispatch::mainQueue().async([session, message] {
    if (auto* bridge = nodeHost().bridge()) bridge->deliverToPage(session, message);
  });
  return undefined(env);
}

napi_value respond(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  int64_t id = readInt64(env, args[0]);
  int32_t status = readInt32(env, args[1]);
  std::string headers = readString(env, args[2]);
  // Shared so that the block can be copied without copying the bytes; the one run of the block
  // then moves them out to the bridge.
  auto body = std::make_shared<std::vector<uint8_t>>(readBytes(env, args[3]));
  dispatch::mainQueue().async([id, status, headers, body] {
    if (auto* bridge = nodeHost().bridge()) bridge->completeRequest(id, status, headers, std::move(*body));
  });
  return undefined(env);
}

// ---- surface layers ----

napi_value surfaceLayer(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  std::string session = readString(env, args[0]);
  int32_t id = readInt32(env, args[1]);
  std::shared_ptr<realm::TarvoSurfaceLayer> layer;
  std::shared_ptr<realm::TarvoSurfaces> surfaces;
  // Capturing by reference is right only because the Node thread waits here until the block has
  // ended. Without a bridge, page or window, or with a stop pending, layer stays empty and the
  // script gets null.
  performOnMainAndWait([&] {
    NodeHost& host = nodeHost();
    if (host.stopPending() || !host.bridge()) return;
    WebKitWebView* web = host.bridge()->pageWebView(session);
    auto window = web ? host.windowOf(web) : nullptr;
    if (!window) return;
    surfaces = window->surfaces();
    layer = surfaces->add(id);
  });
  if (!layer) return null(env);
  // The strong pointers end with this function; the table keeps only the weak ones, so a handle
  // the script forgets does not keep a layer alive.
  uint64_t handle =
      nodeHost().surfaceLayers().add(std::make_shared<SurfaceLayerHandle>(SurfaceLayerHandle{layer, surfaces}));
  napi_value value;
  napi_create_bigint_uint64(env, handle, &value);
  return value;
}

napi_value releaseSurfaceLayer(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  // The handle leaves the table on the Node thread at once, while the layer itself is removed on
  // the main thread. The block holds the handle object, and locks its pointers only when it runs.
  auto handle = nodeHost().surfaceLayers().take(readHandle(env, args[0]));
  if (!handle) return undefined(env);
  dispatch::mainQueue().async([handle] {
    auto layer = handle->layer.lock();
    auto surfaces = handle->surfaces.lock();
    if (layer && surfaces) surfaces->remove({layer});
  });
  return undefined(env);
}

napi_value presented(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  auto handle = nodeHost().surfaceLayers().find(readHandle(env, args[0]));
  auto layer = handle ? handle->layer.lock() : nullptr;
  if (!layer) return null(env);
  // This heap copy serves as the data of the script function written and is deleted by its
  // finalizer, so it lives as long as the script can still call it.
  auto* block = new std::function<void()>(layer->presenting());
  napi_value written;
  napi_create_function(
      env, "written", NAPI_AUTO_LENGTH,
      [](napi_env env, napi_callback_info info) -> napi_value {
        void* data = nullptr;
        napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data);
        auto* block = static_cast<std::function<void()>*>(data);
        if (*block) (*block)();
        return undefined(env);
      },
      block, &written);
  napi_add_finalizer(
      env, written, block,
      [](node_api_nogc_env, void* data, void*) { delete static_cast<std::function<void()>*>(data); }, nullptr, nullptr);
  return written;
}

// ---- frame links ----

void frameCall(napi_env env, napi_value callback, void* context, void*) {
  // Both are null when the environment is being torn down and queued calls are only drained.
  if (!env || !callback) return;
  auto* link = static_cast<NodeFrameLink*>(context);
  napi_value delay, global, result;
  // The link works out the delay from the current media time as the call arrives on the Node
  // thread, so time spent waiting in the queue has already passed by then.
  napi_create_double(env, link->delivered(mediaTime()), &delay);
  napi_get_global(env, &global);
  napi_call_function(env, global, callback, 1, &delay, &result);
}

napi_value frameLink(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  std::string session = readString(env, args[0]);
  std::shared_ptr<NodeFrameLink> link;
  // The link is made on the main thread, where the window's overlay belongs; a window without an
  // overlay gives no link and the script gets null.
  performOnMainAndWait([&] {
    NodeHost& host = nodeHost();
    if (host.stopPending() || !host.bridge()) return;
    WebKitWebView* web = host.bridge()->pageWebView(session);
    auto window = web ? host.windowOf(web) : nullptr;
    if (window && window->overlay()) link = NodeFrameLink::create(window->overlay());
  });
  if (!link) return null(env);
  napi_threadsafe_function call;
  if (napi_create_threadsafe_function(env, args[1], nullptr, string(env, "tarvo frame link"), 0, 1, nullptr, nullptr,
                                      link.get(), frameCall, &call) != napi_ok)
    return null(env);
  // Unreferenced, so an open frame link does not keep the event loop running by itself.
  napi_unref_threadsafe_function(env, call);
  // The call is set before the handle goes to the script, so runFrameLink cannot reach a link that
  // has none.
  link->setCall(call);
  napi_value handle;
  napi_create_int64(env, int64_t(nodeHost().frameLinks().add(link)), &handle);
  return handle;
}

napi_value runFrameLink(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  if (auto link = nodeHost().frameLinks().find(readHandle(env, args[0]))) link->run(readBool(env, args[1]));
  return undefined(env);
}

napi_value closeFrameLink(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  // Taken out of the table before closing, so the link is closed through this handle once.
  if (auto link = nodeHost().frameLinks().take(readHandle(env, args[0]))) link->close();
  return undefined(env);
}

// On Linux a thread id in place of a process id changes just that thread, here the calling one.
// True sets nice value 0 and false sets 2; a missing argument reads as false.
napi_value raiseThreadQoS(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  // Linux has no quality-of-service classes: the thread's nice value stands in for them
  // (raising back may need privileges; a refusal leaves the thread as it was).
  setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), readBool(env, args[0]) ? 0 : 2);
  return undefined(env);
}

// ---- image bitmaps ----

struct BitmapJob {
  // The job belongs to bitmap until it is queued, then to the completion callback, which deletes
  // it. Between the two a worker thread fills in result.
  napi_async_work work = nullptr;
  napi_ref callback = nullptr;
  std::vector<uint8_t> input;
  std::string options;
  uint32_t width = 0, height = 0;
  BitmapResult result;
};

napi_value bitmap(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  auto job = std::make_unique<BitmapJob>();
  // The input is copied before queueing because the worker must not touch script values, and the
  // script may change its buffer meanwhile.
  job->input = readBytes(env, args[0]);
  job->width = readUint32(env, args[1]);
  job->height = readUint32(env, args[2]);
  job->options = readString(env, args[3]);
  napi_create_reference(env, args[4], 1, &job->callback);
  napi_create_async_work(
      env, nullptr, string(env, "tarvo bitmap"),
      [](napi_env, void* data) {
        // Runs on a worker thread, where Node-API calls into the environment are not allowed; it
        // reads and writes nothing but the job.
        auto* job = static_cast<BitmapJob*>(data);
        job->result = decodeBitmap(job->input, job->width, job->height, job->options);
      },
      [](napi_env env, napi_status status, void* data) {
        std::unique_ptr<BitmapJob> job(static_cast<BitmapJob*>(data));
        napi_value callback, global, result;
        napi_get_reference_value(env, job->callback, &callback);
        napi_get_undefined(env, &global);
        bool ok = status == napi_ok && job->result.error.empty();
        napi_value values[4];
        // A decoding error still passes on the width and height held in the result, with null
        // pixels and the error text. A cancelled job never decoded anything, so it reports 0 by 0
        // and kBitmapCancelled.
        napi_create_uint32(env, uint32_t(ok || status == napi_ok ? job->result.width : 0), &values[0]);
        napi_create_uint32(env, uint32_t(ok || status == napi_ok ? job->result.height : 0), &values[1]);
        if (ok) {
          values[2] = arrayBuffer(env, job->result.pixels.data(), job->result.pixels.size());
          values[3] = null(env);
        } else {
          values[2] = null(env);
          values[3] = string(env, status == napi_ok ? job->result.error : std::string(kBitmapCancelled));
        }
        if (callback) napi_call_function(env, global, callback, 4, values, &result);
        napi_delete_reference(env, job->callback);
        napi_delete_async_work(env, job->work);
      },
      job.get(), &job->work);
  napi_queue_async_work(env, job->work);
  // The completion callback owns the job now. It runs from this thread's event loop, so not before
  // this function has returned.
  job.release();
  return undefined(env);
}

// ---- permissions and notifications ----

napi_value permission(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  // The script gets null where permissionState has no answer for the name.
  auto state = permissionState(readString(env, args[0]));
  return state ? string(env, *state) : null(env);
}

napi_value permissionStates(napi_env env, napi_callback_info) {
  napi_value object;
  napi_create_object(env, &object);
  for (const auto& [kind, state] : currentPermissionStates().items())
    napi_set_named_property(env, object, kind.c_str(), string(env, state.get<std::string>()));
  return object;
}

// A thread-safe function shared by threads that queue calls and the one that releases it.
struct GuardedCall {
  // Guards call. A thread that queues either gets in before the release or finds call empty and
  // does nothing, so the function is not used after its release. Clearing call also makes a second
  // release harmless.
  std::mutex lock;
  napi_threadsafe_function call = nullptr;
  void queue(void* data) {
    std::lock_guard hold(lock);
    if (call) napi_call_threadsafe_function(call, data, napi_tsfn_nonblocking);
  }
  void release(napi_threadsafe_function_release_mode mode) {
    std::lock_guard hold(lock);
    if (call) napi_release_threadsafe_function(call, mode);
    call = nullptr;
  }
};

struct PermissionListener {
  GuardedCall call;
  std::unique_ptr<realm::PermissionsObservation> observation;
  std::unique_ptr<ApplicationActivity> activity;  // main thread
};

napi_value watchPermissions(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  auto listener = std::make_shared<PermissionListener>();
  napi_threadsafe_function call;
  // Without a function to handle the queued data, Node calls the script callback itself with no
  // arguments, which is why changed queues a null pointer.
  if (napi_create_threadsafe_function(env, args[0], nullptr, string(env, "tarvo permission changes"), 0, 1, nullptr,
                                      nullptr, nullptr, nullptr, &call) != napi_ok)
    return undefined(env);
  napi_unref_threadsafe_function(env, call);
  listener->call.call = call;
  // Weak, because the listener owns the observers that store this callback; a strong pointer would
  // form a cycle and keep it alive for good.
  std::weak_ptr<PermissionListener> weak = listener;
  // Permission changes and the application becoming active (the user may have changed a
  // setting elsewhere) each call the callback once.
  auto changed = [weak] {
    if (auto held = weak.lock()) held->call.queue(nullptr);
  };
  performOnMainAndWait([&] {
    listener->observation = realm::observePermissionsChanged(changed);
    listener->activity = std::make_unique<ApplicationActivity>(changed);
  });
  // The cleanup hook takes only a plain pointer, so a shared pointer on the heap keeps the
  // listener alive until the environment ends.
  auto* hold = new std::shared_ptr<PermissionListener>(listener);
  napi_add_env_cleanup_hook(
      env,
      [](void* data) {
        std::unique_ptr<std::shared_ptr<PermissionListener>> held(
            static_cast<std::shared_ptr<PermissionListener>*>(data));
        (*held)->call.release(napi_tsfn_abort);
        // The observers are ended on the main thread, where they were made.
        dispatch::mainQueue().async([listener = *held] {
          listener->observation.reset();
          listener->activity.reset();
        });
      },
      hold);
  return undefined(env);
}

struct Authorization {
  GuardedCall call;
  napi_deferred deferred = nullptr;
};

void cleanupAuthorization(void* data) { static_cast<Authorization*>(data)->call.release(napi_tsfn_abort); }

napi_value requestNotifications(napi_env env, napi_callback_info) {
  auto authorization = std::make_shared<Authorization>();
  napi_value promise;
  napi_create_promise(env, &authorization->deferred, &promise);
  napi_threadsafe_function call;
  // The function keeps its own share of the authorization; the finalizer deletes it once the
  // function is gone.
  auto* context = new std::shared_ptr<Authorization>(authorization);
  napi_create_threadsafe_function(
      env, nullptr, nullptr, string(env, "tarvo notification authorization"), 0, 1, context,
      [](napi_env, void* data, void*) { delete static_cast<std::shared_ptr<Authorization>*>(data); }, context,
      [](napi_env env, napi_value, void* context, void* data) {
        // Takes over the copy of the state made by the request callback, so it is freed even when
        // the environment is gone and the promise can no longer be resolved.
        std::unique_ptr<std::string> state(static_cast<std::string*>(data));
        if (!env) return;
        auto& authorization = *static_cast<std::shared_ptr<Authorization>*>(context);
        napi_resolve_deferred(env, authorization->deferred, string(env, *state));
        // The hook holds a raw pointer, so it has to be removed once the answer is in; otherwise
        // it would run at teardown on an authorization that may already be freed.
        napi_remove_env_cleanup_hook(env, cleanupAuthorization, authorization.get());
        authorization->call.release(napi_tsfn_release);
      },
      &call);
  napi_unref_threadsafe_function(env, call);
  // Set before the request starts, since an answer that arrived at once would otherwise find no
  // function and be dropped.
  authorization->call.call = call;
  napi_add_env_cleanup_hook(env, cleanupAuthorization, authorization.get());
  realm::TarvoNotificationCenter::shared()->request([authorization](const std::string& state) {
    auto* copy = new std::string(state);
    // The lock covers both the test and the call, so teardown cannot release the function between
    // them. A successfully queued copy belongs to the receiving callback; otherwise it is deleted
    // here.
    std::lock_guard hold(authorization->call.lock);
    if (!authorization->call.call ||
        napi_call_threadsafe_function(authorization->call.call, copy, napi_tsfn_nonblocking) != napi_ok)
      delete copy;
  });
  return promise;
}

struct NodeNotification {
  GuardedCall call;
  std::unique_ptr<NotificationEvents> events;
  std::string identifier;
};

napi_value notify(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  std::string title = readString(env, args[0]);
  auto options = tarvo::parseJSON(readString(env, args[1]));
  // Options that are not an object, such as an array or a number, count as no options.
  if (!options.is_object()) options = nlohmann::json::object();
  auto notification = std::make_shared<NodeNotification>();
  napi_threadsafe_function call;
  napi_create_threadsafe_function(
      env, args[2], nullptr, string(env, "tarvo notification"), 0, 1, nullptr, nullptr, nullptr,
      [](napi_env env, napi_value callback, void*, void* data) {
        // Frees the event name on each path, also when teardown leaves no callback to call.
        std::unique_ptr<std::string> event(static_cast<std::string*>(data));
        if (!env || !callback) return;
        napi_value global, result, name = string(env, *event);
        napi_get_global(env, &global);
        napi_call_function(env, global, callback, 1, &name, &result);
      },
      &call);
  napi_unref_threadsafe_function(env, call);
  notification->call.call = call;
  // Weak in the callbacks below, since the notification owns events and a strong pointer stored
  // there would keep it alive in a cycle.
  std::weak_ptr<NodeNotification> weak = notification;
  // Made before the notification is shown, because the center's callback reports straight into it.
  notification->events = std::make_unique<NotificationEvents>(
      [weak](const std::string& name) {
        if (auto held = weak.lock()) held->call.queue(new std::string(name));
      },
      [weak] {
        if (auto held = weak.lock()) held->call.release(napi_tsfn_release);
      });
  notification->identifier =
      realm::TarvoNotificationCenter::shared()->notify(title, options, [weak](const std::string& event) {
        if (auto held = weak.lock()) held->events->report(event);
      });
  // Keeps the notification alive until the environment ends, so events that come after notify has
  // returned still find it. The hook then ends its events and closes it by identifier.
  auto* hold = new std::shared_ptr<NodeNotification>(notification);
  napi_add_env_cleanup_hook(
      env,
      [](void* data) {
        std::unique_ptr<std::shared_ptr<NodeNotification>> held(static_cast<std::shared_ptr<NodeNotification>*>(data));
        (*held)->events->end();
        realm::TarvoNotificationCenter::shared()->close((*held)->identifier);
      },
      hold);
  // The identifier is what closeNotification takes to close this notification.
  return string(env, notification->identifier);
}

napi_value closeNotification(napi_env env, napi_callback_info info) {
  Arguments args(env, info);
  realm::TarvoNotificationCenter::shared()->close(readString(env, args[0]));
  return undefined(env);
}

}  // namespace

napi_value initTarvoApp(napi_env env, napi_value exports) {
  const std::pair<const char*, napi_callback> functions[] = {
      {"listen", listen},
      {"finish", finish},
      {"profileCleared", profileCleared},
      {"toPage", toPage},
      {"respond", respond},
      {"surfaceLayer", surfaceLayer},
      {"releaseSurfaceLayer", releaseSurfaceLayer},
      {"presented", presented},
      {"frameLink", frameLink},
      {"runFrameLink", runFrameLink},
      {"closeFrameLink", closeFrameLink},
      {"raiseThreadQoS", raiseThreadQoS},
      {"bitmap", bitmap},
      {"permission", permission},
      {"permissionStates", permissionStates},
      {"watchPermissions", watchPermissions},
      {"requestNotifications", requestNotifications},
      {"notify", notify},
      {"closeNotification", closeNotification},
  };
  // Each name serves twice, as the function's own name and as the property of exports, so a new
  // function needs just one row in the table.
  for (const auto& [name, function] : functions) {
    napi_value value;
    napi_create_function(env, name, NAPI_AUTO_LENGTH, function, nullptr, &value);
    napi_set_named_property(env, exports, name, value);
  }
  return exports;
}

}  // namespace tarvo::nodehost
