/*
 * Builds the camera object that a realm's scripts call and turns their calls into work on the
 * shared camera state. Installing creates a binding with its own id, gives it to a script object
 * and publishes that object as a read-only global. The native functions first recover the binding
 * from `this`, then convert their arguments and pass them to the state, which does its own
 * locking. A capture must claim the producer role before its session opens and gives it back when
 * it ends or fails. Teardown comes from the realm's end or from garbage collection, whichever is
 * first; the later one finds the binding already stopped.
 */
#include "realm/camera/camera_script_api.h"

#include "realm/camera/camera_binding.h"
#include "realm/camera/camera_readers.h"
#include "realm/camera/frame_descriptor_object.h"

#include "js/Error.h"
#include "js/NativeFunction.h"
#include "js/String.h"
#include "js/Value.h"

#include <tarvo/webgpu/surface_texture_import.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace tarvo::realm::camera {
namespace {

[[noreturn]] void fail(const std::string& message) { throw js::Error(message); }

// Takes back the binding that installNativeCamera released into the object and deletes it on
// return. stopBinding has to run before that, because it still uses the binding's capture and
// state.
void finalizeCamera(JSObjectRef object) {
  std::unique_ptr<CameraBinding> binding(static_cast<CameraBinding*>(JSObjectGetPrivate(object)));
  if (binding) stopBinding(*binding);
}

// The private data is a heap-allocated shared_ptr, not the Reader itself. Deleting it drops just
// this object's share, so a Reader that something else still holds lives on.
void finalizeReader(JSObjectRef object) {
  std::unique_ptr<std::shared_ptr<Reader>> reader(static_cast<std::shared_ptr<Reader>*>(JSObjectGetPrivate(object)));
}

CameraClasses makeClasses() {
  CameraClasses classes{};
  JSClassDefinition camera = kJSClassDefinitionEmpty;
  camera.className = "TarvoMacCamera";
  camera.finalize = finalizeCamera;
  classes.camera = JSClassCreate(&camera);
  JSClassDefinition reader = kJSClassDefinitionEmpty;
  reader.className = "TarvoMacCameraReader";
  reader.finalize = finalizeReader;
  classes.reader = JSClassCreate(&reader);
  classes.plane = makePlaneClass();
  return classes;
}

}  // namespace

CameraBinding& cameraBindingOf(const js::CallInfo& call) {
  // The class test comes before the cast, since the private pointer of some other object would
  // otherwise be read as a CameraBinding. A stopped binding stays attached to its object, so later
  // calls are refused by `closed` rather than by a missing pointer.
  if (!call.thisObject || !JSValueIsObjectOfClass(call.ctx, call.thisObject, cameraClasses().camera))
    fail("camera native binding has another owner");
  auto* binding = static_cast<CameraBinding*>(JSObjectGetPrivate(call.thisObject));
  if (!binding) fail("camera native binding has another owner");
  if (binding->closed) fail("camera native runtime is closed");
  return *binding;
}

namespace {

void requireCount(const js::CallInfo& call, size_t count, const char* message) {
  if (call.arguments.size() != count) fail(message);
}

// Compares as a double, before any narrowing: NaN, fractions and negative numbers equal none of
// the three constants, so the uint32_t cast in start() is reached only with one of them.
bool isAdmittedFormat(double format) {
  return format == media::kPixelFormat420f || format == media::kPixelFormatBGRA || format == media::kPixelFormat420v;
}

// Makes the checks that need no device first, then claims the producer role, opens a session and
// starts it. Success returns the producer generation as a BigInt; a session that fails to open or
// start gives the role back before the error is thrown.
JSValueRef start(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  requireCount(call, 2, "camera start requires device ID and pixel format");
  if (binding.session) fail("camera capture is already running");
  if (media::cameraAuthorizationStatus() != "authorized")
    fail("camera capture requires the app's existing camera grant");
  JSContextRef ctx = call.ctx;
  if (!JSValueIsString(ctx, call.argument(0)) || !JSValueIsNumber(ctx, call.argument(1)))
    fail("camera capture configuration is invalid");
  JSValueRef exception = nullptr;
  const double format = JSValueToNumber(ctx, call.argument(1), &exception);
  if (exception || !isAdmittedFormat(format)) fail("camera capture configuration is invalid");
  const auto pixelFormat = uint32_t(format);
  const std::string deviceId = js::toUtf8(ctx, call.argument(0));
  // The shared state can close while this binding is still open, so it is asked separately.
  // becomeProducer checks again under its lock, in case the state closes after this line.
  if (binding.state->closed()) fail(kGenericRefusal);

  const auto devices = binding.source->devices();
  auto device =
      std::find_if(devices.begin(), devices.end(), [&](const auto& info) { return info.uniqueId == deviceId; });
  if (device == devices.end()) fail("camera capture device is unavailable");
  if (std::find(device->pixelFormats.begin(), device->pixelFormats.end(), pixelFormat) == device->pixelFormats.end())
    fail("camera capture pixel format is unavailable");

  // Shared with the sample callback below, whose copy keeps the delegate alive for as long as the
  // callback exists.
  auto delegate = std::make_shared<TarvoCameraCapture>();
  delegate->state = binding.state;
  // Throws if another binding is capturing, before any session is opened. The role and both
  // generations are taken under one lock, so they belong together; frameIntake later turns away a
  // frame whose generations are no longer current.
  const auto [guest, producer] = binding.state->becomeProducer(binding.bindingId);
  delegate->guest = guest;
  delegate->producer = producer;
  auto queue = std::make_shared<dispatch::SerialQueue>("camera samples");
  std::string error;
  auto session = binding.source->openSession(
      deviceId, pixelFormat, queue,
      [delegate](std::shared_ptr<media::PixelBuffer> buffer) { delegate->captured(std::move(buffer)); }, &error);
  if (!session) {
    // Without this the role would stay with a binding that has no session, and no other binding
    // could start a capture.
    binding.state->clearProducer(binding.bindingId);
    fail(error);
  }
  // Stored before the start, so the binding already holds all three when the failure path below
  // calls stopCapture.
  binding.queue = std::move(queue);
  binding.delegate = std::move(delegate);
  binding.session = std::move(session);
  if (binding.session->start() && binding.session->isRunning())
    return makeBigInt(ctx, binding.state->producerGeneration());
  binding.stopCapture();
  binding.state->clearProducer(binding.bindingId);
  fail("camera capture failed to start");
}

// Stops the capture before giving up the role, so that the next producer does not overlap with it.
// Moving the generation then drops the producer's holds and makes late frames stale: one tagged 4
// is refused once the generation is 5. With no capture running the generation still moves, but if
// another binding is the producer, clearProducer throws first and it does not.
JSValueRef end(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  binding.stopCapture();
  binding.state->clearProducer(binding.bindingId);
  binding.state->advanceProducerGeneration();
  return nullptr;
}

// Hands out each latest frame once: a second call gives null until another frame arrives. The
// producer's hold stays on a taken frame, so it keeps one of the few allocation slots until
// releaseFrame is called or a generation moves on.
JSValueRef takeFrame(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  auto latest = binding.state->takeLatest();
  if (!latest) return JSValueMakeNull(call.ctx);
  return makeFrameDescriptorObject(call.ctx, latest->first, latest->second);
}

JSValueRef importTexture(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  requireCount(call, 5, "camera texture import requires device, token, guest, producer and allocation generation");
  JSContextRef ctx = call.ctx;
  // All four identities are converted before the lease is made, so a bad argument throws without
  // leaving a lease behind.
  const uint64_t token = cameraIdentity(ctx, call.argument(1));
  const uint64_t guest = cameraIdentity(ctx, call.argument(2));
  const uint64_t producer = cameraIdentity(ctx, call.argument(3));
  const uint64_t allocation = cameraIdentity(ctx, call.argument(4));
  auto [leaseId, description] = binding.state->leaseFrame(token, guest, producer, allocation, binding.bindingId);
  // Ends the lease once the device has read the frame, from whichever thread tells so.
  auto release = [state = binding.state, leaseId, guest, producer, bindingId = binding.bindingId] {
    try {
      // Throws if the lease is already gone. The exception is logged here so that it does not
      // escape into the caller of the callback.
      state->endLease(leaseId, guest, producer, bindingId);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[camera] %s\n", error.what());
    }
  };
  JSValueRef exception = nullptr;
  // `description` is a local copy that holds the storage, so the pixel buffer stays valid for the
  // length of this call.
  JSValueRef texture = webgpu::importIOSurfaceTexture(
      ctx, call.argument(0), description.storage->pixelBuffer()->sharedSurface(), std::move(release), &exception);
  if (exception) throw js::Error(js::describeException(ctx, exception));
  return texture;
}

// Adds a hold to a frame of the current generations; a retired frame is refused. Each successful
// call needs its own release().
JSValueRef retain(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  requireCount(call, 3, "camera retain requires its original token and generations");
  binding.state->retain(cameraIdentity(call.ctx, call.argument(0)), cameraIdentity(call.ctx, call.argument(1)),
                        cameraIdentity(call.ctx, call.argument(2)));
  return nullptr;
}

// Gives back one hold taken with retain(). Unlike retain() it also accepts a retired frame,
// because holds may outlive the capture that made them.
JSValueRef release(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  requireCount(call, 3, "camera release requires its original token and generations");
  binding.state->releaseAllocation(cameraIdentity(call.ctx, call.argument(0)),
                                   cameraIdentity(call.ctx, call.argument(1)),
                                   cameraIdentity(call.ctx, call.argument(2)));
  return nullptr;
}

// Gives back the producer's own hold, not one from retain(). Repeating it while the frame still
// exists changes nothing.
JSValueRef releaseFrame(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  requireCount(call, 3, "camera frame release requires its original token and generations");
  binding.state->releaseFrame(cameraIdentity(call.ctx, call.argument(0)), cameraIdentity(call.ctx, call.argument(1)),
                              cameraIdentity(call.ctx, call.argument(2)));
  return nullptr;
}

// The caller picks the generation, and the state throws unless it is above the current one.
JSValueRef advanceGuest(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  requireCount(call, 1, "camera guest generation is required");
  binding.state->advanceGuestGeneration(cameraIdentity(call.ctx, call.argument(0)));
  return nullptr;
}

// Here the state picks the generation, at least the given minimum, and the script learns it from
// the result.
JSValueRef prepareGuest(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  requireCount(call, 1, "camera minimum guest generation is required");
  return makeBigInt(call.ctx, binding.state->prepareGuestGeneration(cameraIdentity(call.ctx, call.argument(0))));
}

// The counts are read one after another, not under one lock, so they may describe slightly
// different moments while frames arrive.
JSValueRef statistics(const js::CallInfo& call) {
  CameraBinding& binding = cameraBindingOf(call);
  JSContextRef ctx = call.ctx;
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  js::setProperty(ctx, object, "allocations", JSValueMakeNumber(ctx, double(binding.state->allocationCount())));
  js::setProperty(ctx, object, "leases", JSValueMakeNumber(ctx, double(binding.state->leaseCount())));
  js::setProperty(ctx, object, "views", JSValueMakeNumber(ctx, double(binding.state->openViews().load())));
  return object;
}

JSValueRef evaluated(JSContextRef ctx, const char* script) {
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(ctx, js::String(script).get(), nullptr, nullptr, 1, &exception);
  js::throwIfException(ctx, exception);
  return value;
}

}  // namespace

// One set of classes serves every realm in the process, which is what lets the class tests above
// compare against a single pointer. call_once covers realms that first ask from different threads.
const CameraClasses& cameraClasses() {
  static std::once_flag once;
  static CameraClasses classes;
  std::call_once(once, [] { classes = makeClasses(); });
  return classes;
}

// Retiring the binding makes readable() answer false for its leases and blocks new ones. Only a
// binding that was the producer moves the producer generation, so closing an idle realm does not
// disturb a capture running elsewhere.
void stopBinding(CameraBinding& binding) {
  if (binding.closed) return;
  binding.stopCapture();
  binding.closed = true;
  const bool wasProducer = binding.state->retireBinding(binding.bindingId);
  if (!wasProducer || binding.state->closed()) return;
  // The state may close between the check above and this call, which then throws. This also runs
  // from a finalizer, where an exception must not reach the engine.
  try {
    binding.state->advanceProducerGeneration();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[camera] %s\n", error.what());
  }
}

void installNativeCamera(JSGlobalContextRef context, std::shared_ptr<TarvoCameraState> state,
                         std::shared_ptr<media::CameraSource> source) {
  const CameraClasses& classes = cameraClasses();
  auto binding = std::make_unique<CameraBinding>();
  // Has to come before the state pointer is moved into the binding on the next line.
  binding->bindingId = state->nextBindingId();
  binding->state = std::move(state);
  binding->source = std::move(source);
  // Ownership passes to the script object here; finalizeCamera is what deletes the binding.
  JSObjectRef camera = JSObjectMake(context, classes.camera, binding.release());

  using Native = JSValueRef (*)(const js::CallInfo&);
  const std::pair<const char*, Native> functions[] = {
      {"start", start},
      {"end", end},
      {"takeFrame", takeFrame},
      {"import", importFrame},
      {"importTexture", importTexture},
      {"retain", retain},
      {"release", release},
      {"releaseFrame", releaseFrame},
      {"releaseLease", releaseLease},
      {"advanceGuest", advanceGuest},
      {"prepareGuest", prepareGuest},
      {"statistics", statistics},
  };
  for (const auto& [name, function] : functions)
    js::setProperty(context, camera, name, js::makeFunction(context, name, function), kFixed);
  // Taken now, before any script could replace them, so a lease is revoked with the engine's own.
  js::setProperty(context, camera, "__tarvoCameraTransfer", evaluated(context, "ArrayBuffer.prototype.transfer"),
                  kFixed);
  // `detached` is an accessor, so reading it from the prototype itself would throw; its getter is
  // fetched through the descriptor instead. The closure also keeps Reflect.apply, so replacing
  // that later has no effect on it.
  js::setProperty(
      context, camera, "__tarvoCameraDetached",
      evaluated(context,
                "(() => { const get = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'detached').get, "
                "apply = Reflect.apply; return buffer => apply(get, buffer, []) })()"),
      kFixed);
  js::setProperty(context, camera, "ready", JSValueMakeBoolean(context, true), kFixed);
  // Published last, so that an exception in a step above leaves no half-built camera for scripts
  // to find.
  js::setProperty(context, JSContextGetGlobalObject(context), "__tarvoNativeMacCamera", camera, kFixed);
}

void stopCameraBinding(JSGlobalContextRef context) {
  JSValueRef value = nullptr;
  try {
    value = js::getProperty(context, JSContextGetGlobalObject(context), "__tarvoNativeMacCamera");
  } catch (const std::exception&) {
    return;
  }
  // The class test also covers a realm that never had a camera installed, where the property reads
  // as undefined.
  if (!value || !JSValueIsObjectOfClass(context, value, cameraClasses().camera)) return;
  auto* binding = static_cast<CameraBinding*>(JSObjectGetPrivate(const_cast<JSObjectRef>(value)));
  // The binding is stopped but not deleted; the object still owns it until it is finalized.
  if (binding) stopBinding(*binding);
}

}  // namespace tarvo::realm::camera
