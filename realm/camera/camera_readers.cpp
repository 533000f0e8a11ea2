/*
 * Gives scripts direct views of a leased camera frame and takes them back. importFrame leases a
 * registered frame and wraps each plane's memory, without copying, in an array buffer whose
 * release is counted on the shared Reader. Reading a plane's "data" checks the lease each time
 * before it returns the view. The lease ends when the last plane buffer is let go, or through
 * releaseLease, which first detaches the buffers by calling script functions. The Reader's
 * released flag lets only one of these paths end the lease.
 */
#include "realm/camera/camera_readers.h"

#include "realm/camera/camera_binding.h"
#include "realm/camera/frame_descriptor_object.h"

#include "js/Error.h"
#include "js/String.h"
#include "js/TypedArray.h"
#include "js/Value.h"

#include <cstddef>
#include <span>
#include <string>

namespace tarvo::realm::camera {
namespace {

[[noreturn]] void fail(const std::string& message) { throw js::Error(message); }

constexpr const char* kLeaseOwner = "camera pixel buffer lease was already released or has another owner";
constexpr const char* kQuarantined = "camera plane remains readable; native lease is quarantined";

bool isData(JSStringRef name) { return JSStringIsEqualToUTF8CString(name, "data"); }

// Returning null leaves the lookup to the engine, which then finds ordinary properties such as
// width. Only "data" is decided here.
JSValueRef planeGet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef* exception) {
  if (!isData(name)) return nullptr;
  auto* data = static_cast<PlaneData*>(JSObjectGetPrivate(object));
  if (!data || !data->reader) return nullptr;
  const Reader& reader = *data->reader;
  if (reader.released.load() || !reader.state->readable(reader.guestGeneration, reader.bindingId)) {
    *exception = js::makeError(ctx, "Error", "camera native buffer lease is no longer accessible");
    return JSValueMakeUndefined(ctx);
  }
  // The view is an ordinary property under another name, so this nested lookup does not come back
  // to the "data" branch.
  return JSObjectGetProperty(ctx, object, js::String("__tarvoPlaneView").get(), exception);
}

// Returning true tells the engine the request was dealt with, so an assignment to "data" is
// dropped and a delete removes nothing. Other names get the engine's normal handling.
bool planeSet(JSContextRef, JSObjectRef, JSStringRef name, JSValueRef, JSValueRef*) { return isData(name); }
bool planeDelete(JSContextRef, JSObjectRef, JSStringRef name, JSValueRef*) { return isData(name); }

void finalizePlane(JSObjectRef object) {
  // The plane object owned this data since JSObjectMake; freeing it gives up one share of the
  // reader.
  std::unique_ptr<PlaneData> data(static_cast<PlaneData*>(JSObjectGetPrivate(object)));
}

// A plane buffer was let go by the engine (collected, transferred or detached).
void planeReleased(const std::shared_ptr<Reader>& reader) {
  reader->state->openViews().fetch_sub(1);
  // fetch_sub returns the value before the subtraction, so 1 marks the last open plane. With two
  // planes the calls see 2 and then 1, and only the second ends the lease.
  if (reader->openPlanes.fetch_sub(1) == 1) reader->endLeaseOnce();
}

// Calls `function` with `thisValue` and the arguments; the script's exception passes on unchanged.
JSValueRef callScript(JSContextRef ctx, JSValueRef function, JSValueRef thisValue,
                      std::initializer_list<JSValueRef> arguments, bool* threw = nullptr) {
  JSValueRef exception = nullptr;
  JSObjectRef callee = JSValueToObject(ctx, function, &exception);
  JSValueRef result = nullptr;
  if (!exception) {
    JSObjectRef receiver = JSValueToObject(ctx, thisValue, &exception);
    if (!exception)
      result = JSObjectCallAsFunction(ctx, callee, receiver, arguments.size(), std::data(arguments), &exception);
  }
  if (exception) {
    // A caller that passes `threw` gets a flag and a null result, so it can give its own refusal;
    // otherwise a js::Error with the described exception leaves this function.
    if (threw) {
      *threw = true;
      return nullptr;
    }
    throw js::Error(js::describeException(ctx, exception));
  }
  return result;
}

}  // namespace

uint64_t cameraIdentity(JSContextRef ctx, JSValueRef value) {
  constexpr const char* refusal = "camera buffer identity must be a nonzero uint64 BigInt";
  // Ordinary numbers are refused because a double cannot hold every 64-bit identity exactly.
  if (!value || !JSValueIsBigInt(ctx, value)) fail(refusal);
  JSValueRef exception = nullptr;
  const uint64_t identity = JSValueToUInt64(ctx, value, &exception);
  if (exception || identity == 0) fail(refusal);
  // Truncation would make -1n or 2n ** 64n look like a valid identity.
  if (JSValueCompareUInt64(ctx, value, identity, &exception) != kJSRelationConditionEqual || exception) fail(refusal);
  return identity;
}

JSClassRef makePlaneClass() {
  JSClassDefinition plane = kJSClassDefinitionEmpty;
  plane.className = "TarvoMacCameraPlane";
  plane.finalize = finalizePlane;
  plane.getProperty = planeGet;
  plane.setProperty = planeSet;
  plane.deleteProperty = planeDelete;
  return JSClassCreate(&plane);
}

JSValueRef importFrame(const js::CallInfo& call) {
  CameraBinding* binding = &cameraBindingOf(call);
  if (call.arguments.size() != 4) fail("camera import requires token, guest, producer and allocation generation");
  JSContextRef ctx = call.ctx;

  auto reader = std::make_shared<Reader>();
  reader->state = binding->state;
  // The four identities are checked before leaseFrame is called, so a bad argument leaves no lease
  // to undo.
  reader->token = cameraIdentity(ctx, call.argument(0));
  reader->guestGeneration = cameraIdentity(ctx, call.argument(1));
  reader->producerGeneration = cameraIdentity(ctx, call.argument(2));
  reader->allocationGeneration = cameraIdentity(ctx, call.argument(3));
  reader->bindingId = binding->bindingId;
  auto [leaseId, description] =
      binding->state->leaseFrame(reader->token, reader->guestGeneration, reader->producerGeneration,
                                 reader->allocationGeneration, reader->bindingId);
  // endLeaseOnce does nothing while this is 0. From here on, a failure that drops the reader
  // before any plane is open ends the lease in its destructor.
  reader->leaseId = leaseId;
  reader->storage = description.storage;

  const CameraClasses& classes = cameraClasses();
  JSObjectRef object = makeFrameDescriptorObject(ctx, reader->token, description, classes.reader,
                                                 std::make_unique<std::shared_ptr<Reader>>(reader).release());
  js::setProperty(ctx, object, "lease", makeBigInt(ctx, leaseId), kFixed);

  const media::PixelBuffer& buffer = *description.storage->pixelBuffer();
  std::vector<JSValueRef> planes;
  for (size_t index = 0; index < description.planes.size(); ++index) {
    const CameraPlane& plane = description.planes[index];
    const uint8_t* base = buffer.isPlanar() ? buffer.baseAddressOfPlane(index) : buffer.baseAddress();
    // Counted before the array buffer exists, because its release callback subtracts from both
    // counters and could otherwise run first and wrap them.
    reader->openPlanes.fetch_add(1);
    reader->state->openViews().fetch_add(1);
    // The scripts see the pixel buffer itself; the engine hands the buffer back when it lets go.
    std::span<std::byte> memory(reinterpret_cast<std::byte*>(const_cast<uint8_t*>(base)), plane.length);
    JSObjectRef arrayBuffer = js::makeArrayBufferNoCopy(ctx, memory, [reader] { planeReleased(reader); });
    // The view starts at 0 because the memory already begins at the plane's own address. The
    // plane's offset from the surface is only reported to the script.
    JSObjectRef view = js::makeTypedArrayView(ctx, kJSTypedArrayTypeUint8Array, arrayBuffer, 0, plane.length);
    // Each plane object holds its own share of the reader, so the lease can still be checked if a
    // script keeps the plane and drops the frame.
    JSObjectRef planeObject =
        JSObjectMake(ctx, classes.plane, std::make_unique<PlaneData>(PlaneData{reader}).release());
    const std::string suffix = std::to_string(index);
    js::setProperty(ctx, object, "plane" + suffix, arrayBuffer, kFixed);
    reader->planeBuffers.push_back(arrayBuffer);
    js::setProperty(ctx, planeObject, "__tarvoPlaneView", view, kFixed | kJSPropertyAttributeDontEnum);
    const std::pair<const char*, uint32_t> numbers[] = {
        {"width", plane.width},   {"height", plane.height},     {"offset", plane.offset},
        {"length", plane.length}, {"rowBytes", plane.rowBytes}, {"pixelStride", plane.pixelStride}};
    for (const auto& [name, value] : numbers)
      js::setProperty(ctx, planeObject, name, JSValueMakeNumber(ctx, value), kFixed);
    js::setProperty(ctx, object, "descriptor" + suffix, planeObject, kFixed);
    planes.push_back(planeObject);
  }
  JSValueRef exception = nullptr;
  JSObjectRef array = JSObjectMakeArray(ctx, planes.size(), planes.data(), &exception);
  js::throwIfException(ctx, exception);
  js::setProperty(ctx, object, "planes", array, kFixed);
  return object;
}

JSValueRef releaseLease(const js::CallInfo& call) {
  CameraBinding* binding = &cameraBindingOf(call);
  JSContextRef ctx = call.ctx;
  // The class test must come first: it is what makes the cast of the private data below valid.
  if (call.arguments.size() != 1 || !JSValueIsObjectOfClass(ctx, call.argument(0), cameraClasses().reader))
    fail("camera lease requires its original native reader");
  auto* held = static_cast<std::shared_ptr<Reader>*>(JSObjectGetPrivate(const_cast<JSObjectRef>(call.argument(0))));
  if (!held || !*held) fail("camera lease requires its original native reader");
  // A copy, because the script calls below may let the engine collect objects that hold the
  // reader.
  std::shared_ptr<Reader> reader = *held;
  // Only the binding that took the lease may give it back, and a second release is refused here.
  if (reader->state != binding->state || reader->bindingId != binding->bindingId || reader->released.load())
    fail(kLeaseOwner);

  JSValueRef transfer = js::getProperty(ctx, call.thisObject, "__tarvoCameraTransfer");
  JSValueRef detached = js::getProperty(ctx, call.thisObject, "__tarvoCameraDetached");
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  for (JSObjectRef planeBuffer : reader->planeBuffers) {
    // A buffer the script has already detached needs no work.
    if (JSValueToBoolean(ctx, callScript(ctx, detached, global, {planeBuffer}))) continue;
    callScript(ctx, transfer, planeBuffer, {JSValueMakeNumber(ctx, 0)});
    bool threw = false;
    JSValueRef after = callScript(ctx, detached, global, {planeBuffer}, &threw);
    // If the buffer is still attached, or the check itself throws, the lease is kept: ending it
    // would give up the frame while a script can still read its memory.
    if (threw || !JSValueToBoolean(ctx, after)) fail(kQuarantined);
  }
  // Detaching is not enough; the engine must also have run the release callback of each plane.
  if (reader->openPlanes.load() != 0) fail("camera plane revocation is incomplete; native lease is quarantined");
  // The last callback normally ended the lease already. The exchange covers a reader without
  // planes and keeps endLease from being called twice.
  if (!reader->released.exchange(true))
    reader->state->endLease(reader->leaseId, reader->guestGeneration, reader->producerGeneration, reader->bindingId);
  return nullptr;
}

}  // namespace tarvo::realm::camera
